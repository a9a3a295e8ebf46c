/*
 * Exercises the coroutine runtime through its public calls: block_on runs a task to completion,
 * spawn starts one in the background, blocking and run_blocking hand work to a separate blocking
 * pool, and sleep_for suspends a task on a timer. Each test builds its own small Runtime, so no
 * state carries from one test to the next. The pool tests measure how many blocking calls overlap
 * with an atomic counter and a compare-exchange maximum. They wait on promises to learn when every
 * call is done.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace clv::rt {
namespace {

// Two workers keep the pool small, so a test that needs more overlap than this can only pass if
// blocking work runs somewhere else.
Runtime::Options small() {
  Runtime::Options o;
  o.workers = 2;
  return o;
}

// Trace for 2 and 3: the blocking call returns 2 on another thread, the 1 ms timer resumes the
// task, and 2 + 3 gives 5.
Task<int> add_later(Runtime& rt, int a, int b) {
  int x = co_await blocking([a] { return a; }, rt);
  co_await sleep_for(std::chrono::milliseconds(1), rt);
  co_return x + b;
}

TEST(Runtime, TasksAwaitBlockingWorkAndTimers) {
  Runtime rt(small());
  EXPECT_EQ(rt.block_on(add_later(rt, 2, 3)), 5);
}

TEST(Runtime, BlockingWorkRunsOffTheWorkers) {
  Runtime rt(small());
  // The first id comes from the thread that runs a task body, the second from the thread that ran
  // the blocking call; they must differ.
  auto worker = rt.block_on([]() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
  auto blocker = rt.block_on([](Runtime& rt) -> Task<std::thread::id> {
    co_return co_await blocking([] { return std::this_thread::get_id(); }, rt);
  }(rt));
  EXPECT_NE(worker, blocker);
}

TEST(Runtime, ExceptionsFromBlockingWorkReachTheTask) {
  Runtime rt(small());
  auto task = [](Runtime& rt) -> Task<std::string> {
    try {
      // The return type is spelled int so blocking has a value type although the lambda only
      // throws; the exception must resurface at this co_await for the catch to see it.
      co_await blocking([]() -> int { throw std::runtime_error("disk gone"); }, rt);
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  };
  EXPECT_EQ(rt.block_on(task(rt)), "disk gone");
}

// Many tasks each waiting on slow blocking work must not be limited by the
// number of workers: the pool grows instead.
TEST(Runtime, BlockingPoolGrowsPastTheWorkerCount) {
  Runtime rt(small());
  constexpr int kTasks = 40;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::promise<void> all_in;
  auto gate = all_in.get_future().share();
  std::atomic<int> done{0};
  std::promise<void> finished;
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn([](Runtime& rt, std::atomic<int>& inside, std::atomic<int>& most, std::shared_future<void> gate,
                std::promise<void>& all_in, std::atomic<int>& done, std::promise<void>& finished) -> Task<void> {
      // Each call stays parked on the shared gate until all 40 have entered, so the test can only
      // finish if 40 are running at the same moment.
      co_await blocking(
          [&] {
            int now = ++inside;
            int seen = most.load();
            // Raises most to now unless a larger value is already stored; on failure
            // compare_exchange_weak reloads seen, so the loop ends once most is at least now.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // inside is never decremented here, so only the 40th entrant sees 40 and set_value
            // runs once.
            if (now == kTasks) all_in.set_value();
            gate.wait();
          },
          rt);
      if (++done == kTasks) finished.set_value();
    }(rt, inside, most, gate, all_in, done, finished));
  }
  finished.get_future().wait();
  EXPECT_EQ(most.load(), kTasks);
  // Growth is bounded as well: the pool may not pass 512 threads.
  EXPECT_LE(rt.blocking_threads(), 512u);
}

TEST(Runtime, BlockingPoolStopsAtItsLimit) {
  Runtime::Options o = small();
  o.max_blocking = 3;
  Runtime rt(o);
  std::atomic<int> inside{0}, most{0}, done{0};
  std::promise<void> finished;
  for (int i = 0; i < 12; ++i) {
    // run_blocking takes plain work with no task around it; 12 jobs of 5 ms against a limit of 3
    // must wait in a queue rather than open more threads.
    rt.run_blocking([&] {
      int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --inside;
      if (++done == 12) finished.set_value();
    });
  }
  finished.get_future().wait();
  EXPECT_LE(most.load(), 3);
}

TEST(Runtime, TimersFireInDeadlineOrder) {
  Runtime rt(small());
  std::mutex mu;
  std::vector<int> order;
  auto nap = [](Runtime& rt, int ms, std::mutex& mu, std::vector<int>& order) -> Task<void> {
    co_await sleep_for(std::chrono::milliseconds(ms), rt);
    std::lock_guard lock(mu);
    order.push_back(ms);
  };
  auto all = [&](Runtime& rt) -> Task<void> {
    // The 30 ms and 10 ms naps are spawned while the 60 ms one is awaited, so block_on returns
    // after the last deadline and the vector shows firing order, not start order.
    rt.spawn(nap(rt, 30, mu, order));
    rt.spawn(nap(rt, 10, mu, order));
    co_await nap(rt, 60, mu, order);
  };
  rt.block_on(all(rt));
  EXPECT_EQ(order, (std::vector<int>{10, 30, 60}));
}

TEST(Runtime, AnExceptionEscapingASpawnedTaskDoesNotEndTheProcess) {
  Runtime rt(small());
  std::promise<void> reached;
  rt.spawn([](std::promise<void>& reached) -> Task<void> {
    reached.set_value();
    throw std::runtime_error("boom");
    // Never reached; it only makes the lambda a coroutine.
    co_return;
  }(reached));
  reached.get_future().wait();
  // The runtime must still run new tasks after a spawned one has thrown.
  EXPECT_EQ(rt.block_on([]() -> Task<int> { co_return 7; }()), 7);
}

}  // namespace
}  // namespace clv::rt

namespace clv::rt {
namespace {

struct SizeOf {
  std::string text;
  int operator()() const { return static_cast<int>(text.size()); }
};

// Temporaries holding heap memory inside a co_await expression must be
// destroyed once (a compiler that does it twice frees the string twice).
TEST(Runtime, TemporariesInAwaitExpressionsAreDestroyedOnce) {
  Runtime rt(small());
  auto task = [](Runtime& rt, std::string s) -> Task<int> {
    int a = co_await blocking(SizeOf{s}, rt);
    int b = co_await blocking([s] { return static_cast<int>(s.size()); }, rt);
    co_return a + b;
  };
  // 200 repetitions make a double free likelier to show up; each run returns 100 + 100.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(rt.block_on(task(rt, std::string(100, 'x'))), 200);
}

}  // namespace
}  // namespace clv::rt
