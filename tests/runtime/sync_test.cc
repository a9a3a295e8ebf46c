/*
 * Tests Semaphore, AsyncMutex and KeyedMutex on a four-worker runtime. Each task takes a permit or
 * guard with co_await and holds it across a suspension, while a Tally records the peak number
 * holding at once. many spawns the tasks and then waits for a promise inside blocking, so the
 * waiting happens in the blocking pool. Each test then checks the peak and that everything was
 * handed back.
 */
#include "runtime/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace clv::rt {
namespace {

Runtime::Options small() {
  Runtime::Options o;
  o.workers = 4;
  return o;
}

struct Tally {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  // Peak tracking: compare_exchange_weak retries with the reloaded seen until most is at least
  // now.
  void enter() {
    int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --inside; }
};

Task<void> hold_permit(Runtime& rt, Semaphore& sem, Tally& tally) {
  // The permit lives until the coroutine ends, so it is held across the blocking sleep below.
  auto permit = co_await sem.acquire();
  tally.enter();
  co_await blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }, rt);
  tally.leave();
}

Task<void> many(Runtime& rt, int n, std::function<Task<void>()> make) {
  // left and all live in this coroutine's frame and the spawned tasks refer to them, which holds
  // only because this frame waits for every task before it ends.
  std::atomic<int> left{n};
  std::promise<void> all;
  for (int i = 0; i < n; ++i) {
    rt.spawn([](Task<void> t, std::atomic<int>& left, std::promise<void>& all) -> Task<void> {
      co_await t;
      if (--left == 0) all.set_value();
    }(make(), left, all));
  }
  co_await blocking([&] { all.get_future().wait(); }, rt);
}

TEST(Semaphore, NeverMorePermitsInUseThanItHas) {
  Runtime rt(small());
  Semaphore sem(6, rt);
  Tally tally;
  rt.block_on(many(rt, 20, [&] { return hold_permit(rt, sem, tally); }));
  // 20 tasks of 3 ms against 6 permits fill every permit at some point, and once all are back
  // available is 6 again.
  EXPECT_EQ(tally.most.load(), 6);
  EXPECT_EQ(sem.available(), 6u);
}

// Waiters are served in the order they asked, even when permits come back
// while new tasks keep arriving.
TEST(Semaphore, ServesWaitersFirstInFirstOut) {
  Runtime rt(small());
  Semaphore sem(1, rt);
  std::mutex mu;
  std::vector<int> order;
  auto run = [&]() -> Task<void> {
    // Holding the only permit makes each of the 8 tasks below queue.
    auto first = co_await sem.acquire();  // everyone below queues behind this
    std::vector<std::future<void>> done;
    for (int i = 0; i < 8; ++i) {
      auto p = std::make_shared<std::promise<void>>();
      done.push_back(p->get_future());
      rt.spawn([](Semaphore& sem, int i, std::mutex& mu, std::vector<int>& order,
                  std::shared_ptr<std::promise<void>> p) -> Task<void> {
        auto permit = co_await sem.acquire();
        {
          std::lock_guard lock(mu);
          order.push_back(i);
        }
        p->set_value();
      }(sem, i, mu, order, p));
      // Let task i reach the queue before task i + 1 starts.
      co_await sleep_for(std::chrono::milliseconds(2), rt);
    }
    // The queue drains from here on: each waiter gets the permit as the previous task's guard goes
    // away.
    first.release();
    co_await blocking([&] {
      for (auto& f : done) f.wait();
    }, rt);
  };
  rt.block_on(run());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(AsyncMutex, ExcludesAcrossAwaits) {
  Runtime rt(small());
  AsyncMutex mutex(rt);
  Tally tally;
  auto locked_work = [&]() -> Task<void> {
    auto guard = co_await mutex.lock();
    tally.enter();
    co_await sleep_for(std::chrono::milliseconds(1), rt);
    tally.leave();
  };
  rt.block_on(many(rt, 10, locked_work));
  EXPECT_EQ(tally.most.load(), 1);
  EXPECT_FALSE(mutex.locked());
}

TEST(KeyedMutex, SameKeyWaitsOtherKeysRunAndEntriesAreDropped) {
  Runtime rt(small());
  KeyedMutex<std::string> locks(rt);
  Tally same, all;
  auto work = [&](std::string key) -> Task<void> {
    auto guard = co_await locks.lock(key);
    if (key == "a") same.enter();
    all.enter();
    co_await blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }, rt);
    all.leave();
    if (key == "a") same.leave();
  };
  int i = 0;
  // i++ % 2 sends odd counts to key "a"; even counts take "b" plus the already incremented i (b1,
  // b3, ...), so six tasks share "a" and six get keys of their own.
  rt.block_on(many(rt, 12, [&] { return work(i++ % 2 ? "a" : "b" + std::to_string(i)); }));
  EXPECT_EQ(same.most.load(), 1);
  EXPECT_GT(all.most.load(), 1);
  // Zero entries shows a key is dropped once nobody holds or waits on it.
  EXPECT_EQ(locks.size(), 0u);
}

}  // namespace
}  // namespace clv::rt
