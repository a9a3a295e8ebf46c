/*
 * A coroutine scheduler with three kinds of thread. A fixed set of workers resumes ready handles
 * in FIFO order. A timer thread moves handles to the ready queue once their deadline passes. A
 * growable pool runs blocking jobs, and its idle threads exit after options.blocking_idle. Each
 * part has its own mutex and condition variable. The destructor sets stopping under all three at
 * once, then joins the workers and the timer thread and waits for the pool count to reach zero.
 */
#include "runtime/runtime.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace clv::rt {

namespace {

struct Timer {
  std::chrono::steady_clock::time_point due;
  std::uint64_t seq;  // keeps equal deadlines in the order they were set
  std::coroutine_handle<> h;
  // With std::greater, the priority queue keeps the earliest due time on top; seq breaks ties
  // first-in, first-out.
  bool operator>(const Timer& o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

struct Runtime::Impl {
  Options options;

  std::mutex work_mu;
  std::condition_variable work_cv;
  std::deque<std::coroutine_handle<>> ready;
  std::vector<std::thread> workers;

  std::mutex pool_mu;
  std::condition_variable pool_cv;
  std::deque<std::function<void()>> jobs;
  std::size_t pool_threads = 0;
  std::size_t pool_idle = 0;

  std::mutex timer_mu;
  std::condition_variable timer_cv;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers;
  std::uint64_t timer_seq = 0;
  std::thread timer_thread;

  bool stopping = false;  // guarded by each mutex in turn at shutdown

  void worker_loop() {
    name_thread("clv-worker");
    for (;;) {
      std::coroutine_handle<> h;
      {
        std::unique_lock lock(work_mu);
        work_cv.wait(lock, [&] { return stopping || !ready.empty(); });
        // A worker returns only when stopping and the queue is empty, so queued handles are
        // drained first.
        if (ready.empty()) return;
        h = ready.front();
        ready.pop_front();
      }
      // Resumed outside the lock, so the coroutine can call push_ready itself without deadlocking.
      h.resume();
    }
  }

  void pool_loop() {
    name_thread("clv-blocking");
    std::unique_lock lock(pool_mu);
    for (;;) {
      if (jobs.empty()) {
        ++pool_idle;
        // wait_for returns false only on a timeout with no job and no stop. An idle thread then
        // leaves, as it does on stop with an empty queue; a job still queued at stop is run first.
        bool woke = pool_cv.wait_for(lock, options.blocking_idle,
                                     [&] { return stopping || !jobs.empty(); });
        --pool_idle;
        if (!woke || jobs.empty()) {
          --pool_threads;
          pool_cv.notify_all();  // the destructor waits for the count to reach 0
          return;
        }
      }
      auto job = std::move(jobs.front());
      jobs.pop_front();
      // Unlocked while the job runs, so others can queue jobs and other pool threads can take
      // them.
      lock.unlock();
      job();
      lock.lock();
    }
  }

  void timer_loop() {
    name_thread("clv-timer");
    std::unique_lock lock(timer_mu);
    while (!stopping) {
      if (timers.empty()) {
        // With no timers, waits untimed for a push or a stop; a spurious wake just loops.
        timer_cv.wait(lock);
        continue;
      }
      auto due = timers.top().due;
      // A new timer's notify ends the wait early and the loop re-reads the top. The now() check
      // covers a notify that lands at or after the deadline.
      if (timer_cv.wait_until(lock, due) == std::cv_status::timeout ||
          std::chrono::steady_clock::now() >= due) {
        while (!timers.empty() && timers.top().due <= std::chrono::steady_clock::now()) {
          auto h = timers.top().h;
          timers.pop();
          // Takes work_mu while timer_mu is held, so the lock order is timer, then work.
          push_ready(h);
        }
      }
    }
  }

  void push_ready(std::coroutine_handle<> h) {
    {
      std::lock_guard lock(work_mu);
      ready.push_back(h);
    }
    work_cv.notify_one();
  }
};

Runtime& Runtime::get() {
  // Never destroyed: detached tasks may still be running when the process ends.
  static Runtime* rt = new Runtime(Options{});
  return *rt;
}

Runtime::Runtime(Options options) : impl_(new Impl) {
  impl_->options = options;
  // Zero workers means hardware_concurrency(), which may itself report 0; hence the floor of 1.
  std::size_t n = options.workers ? options.workers : std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  for (std::size_t i = 0; i < n; ++i) impl_->workers.emplace_back([this] { impl_->worker_loop(); });
  impl_->timer_thread = std::thread([this] { impl_->timer_loop(); });
}

Runtime::~Runtime() {
  {
    // scoped_lock takes all three mutexes without risk of deadlock, whatever order other threads
    // use.
    std::scoped_lock lock(impl_->work_mu, impl_->pool_mu, impl_->timer_mu);
    impl_->stopping = true;
  }
  impl_->work_cv.notify_all();
  impl_->timer_cv.notify_all();
  impl_->pool_cv.notify_all();
  for (auto& t : impl_->workers) t.join();
  impl_->timer_thread.join();
  std::unique_lock lock(impl_->pool_mu);
  // Pool threads are detached, so instead of joining them the destructor waits on the count each
  // exiting thread decrements.
  impl_->pool_cv.wait(lock, [&] { return impl_->pool_threads == 0; });
  lock.unlock();
  delete impl_;
}

void Runtime::resume_on_worker(std::coroutine_handle<> h) { impl_->push_ready(h); }

void Runtime::run_blocking(std::function<void()> job) {
  std::unique_lock lock(impl_->pool_mu);
  impl_->jobs.push_back(std::move(job));
  // Idle threads pick queued jobs in turn; start one more only when every
  // idle thread already has a job waiting for it.
  if (impl_->pool_idle >= impl_->jobs.size()) {
    impl_->pool_cv.notify_one();
    return;
  }
  if (impl_->pool_threads < impl_->options.max_blocking) {
    ++impl_->pool_threads;
    std::thread([this] { impl_->pool_loop(); }).detach();
  }
  impl_->pool_cv.notify_one();
}

void Runtime::resume_after(std::chrono::steady_clock::duration delay, std::coroutine_handle<> h) {
  {
    std::lock_guard lock(impl_->timer_mu);
    // seq is advanced under timer_mu, so equal deadlines keep their call order.
    impl_->timers.push(Timer{std::chrono::steady_clock::now() + delay, impl_->timer_seq++, h});
  }
  impl_->timer_cv.notify_one();
}

namespace {

detail::Detached run_detached(Runtime& rt, Task<void> task) {
  co_await schedule(rt);
  // An exception from the task is printed to stderr and goes no further.
  try {
    co_await task;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "calvora: task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "calvora: task failed\n");
  }
}

}  // namespace

void Runtime::spawn(Task<void> task) { run_detached(*this, std::move(task)); }

std::size_t Runtime::worker_count() const { return impl_->workers.size(); }

std::size_t Runtime::blocking_threads() const {
  // Locked because pool threads change the count as they start and exit.
  std::lock_guard lock(impl_->pool_mu);
  return impl_->pool_threads;
}

}  // namespace clv::rt
