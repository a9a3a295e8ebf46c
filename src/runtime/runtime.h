// The application's async runtime: one worker thread per processor that
// resumes tasks, a pool of up to 512 threads for blocking file and network
// work, and a timer thread. Tasks never block a worker: they await
// `blocking(...)`, `sleep_for(...)`, locks and permits instead.
//
// Coroutine functions must take their parameters by value: a task may run
// long after its caller's references have gone.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/task.h"

namespace clv::rt {

class Runtime {
 public:
  struct Options {
    std::size_t workers = 0;          // 0: one per processor
    std::size_t max_blocking = 512;
    std::chrono::seconds blocking_idle{10};  // an idle blocking thread ends after this
  };

  // The process's runtime, created on first use.
  static Runtime& get();

  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a coroutine to resume on a worker thread.
  void resume_on_worker(std::coroutine_handle<> h);
  // Queues a job on the blocking pool, starting a thread when none is idle.
  void run_blocking(std::function<void()> job);
  // Resumes `h` on a worker once `delay` has passed.
  void resume_after(std::chrono::steady_clock::duration delay, std::coroutine_handle<> h);

  // Starts a detached task on a worker. An exception escaping it is written
  // to standard error; it never ends the process.
  void spawn(Task<void> task);

  // Runs a task to its end and returns its value, waiting on this thread.
  // For tests and command-line tools; never call it from a worker.
  template <class T>
  T block_on(Task<T> task);

  std::size_t worker_count() const;
  std::size_t blocking_threads() const;  // threads alive in the blocking pool

 private:
  struct Impl;
  Impl* impl_;
};

// Awaitable: moves to a worker of the runtime (used to leave the caller's thread).
struct Schedule {
  Runtime& rt;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const { rt.resume_on_worker(h); }
  void await_resume() const noexcept {}
};

inline Schedule schedule(Runtime& rt = Runtime::get()) { return {rt}; }

// Awaitable: runs `f` wherever `post` sends it (the blocking pool, the main
// thread) and resumes the awaiting task on a worker with its result; an
// exception thrown by `f` is rethrown in the task.
//
// The state lives on the heap and the destructor tolerates a second call, so
// a compiler that destroys a temporary awaitable twice frees nothing twice.
template <class F, class Post>
class Hop {
 public:
  using Value = std::invoke_result_t<F&>;

  Hop(Runtime& rt, Post post, F f) : rt_(rt), post_(std::move(post)), state_(new State{std::move(f), {}, {}}) {}
  Hop(Hop&& o) noexcept : rt_(o.rt_), post_(std::move(o.post_)), state_(std::exchange(o.state_, nullptr)) {}
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;
  ~Hop() { delete std::exchange(state_, nullptr); }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    State* st = state_;
    Runtime& rt = rt_;
    post_([st, &rt, h] {
      try {
        if constexpr (std::is_void_v<Value>) {
          st->f();
        } else {
          st->value.emplace(st->f());
        }
      } catch (...) {
        st->error = std::current_exception();
      }
      rt.resume_on_worker(h);
    });
  }
  Value await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<Value>) return std::move(*state_->value);
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<Value>, char, Value>;
  struct State {
    F f;
    std::optional<Stored> value;
    std::exception_ptr error;
  };
  Runtime& rt_;
  Post post_;
  State* state_;
};

// Sends a job to the blocking pool.
struct ToBlockingPool {
  Runtime* rt;
  void operator()(std::function<void()> job) const { rt->run_blocking(std::move(job)); }
};

template <class F>
using Blocking = Hop<F, ToBlockingPool>;

// Runs `f` on the blocking pool: `co_await blocking([..] { ... })`.
template <class F>
Blocking<std::decay_t<F>> blocking(F&& f, Runtime& rt = Runtime::get()) {
  return Blocking<std::decay_t<F>>(rt, ToBlockingPool{&rt}, std::forward<F>(f));
}

// Awaitable: resumes on a worker after `delay`.
struct Sleep {
  Runtime& rt;
  std::chrono::steady_clock::duration delay;
  bool await_ready() const noexcept { return delay <= delay.zero(); }
  void await_suspend(std::coroutine_handle<> h) const { rt.resume_after(delay, h); }
  void await_resume() const noexcept {}
};

inline Sleep sleep_for(std::chrono::steady_clock::duration delay, Runtime& rt = Runtime::get()) {
  return {rt, delay};
}

inline void spawn(Task<void> task) { Runtime::get().spawn(std::move(task)); }

namespace detail {

// A coroutine that starts at once and frees itself at its end.
struct Detached {
  struct promise_type {
    Detached get_return_object() const noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };
};

template <class T>
Detached drive_into(Runtime& rt, Task<T> task, std::promise<T>& out) {
  co_await schedule(rt);
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      out.set_value();
    } else {
      out.set_value(co_await task);
    }
  } catch (...) {
    out.set_exception(std::current_exception());
  }
}

}  // namespace detail

template <class T>
T Runtime::block_on(Task<T> task) {
  std::promise<T> out;
  auto done = out.get_future();
  detail::drive_into(*this, std::move(task), out);
  return done.get();
}

}  // namespace clv::rt
