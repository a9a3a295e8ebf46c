// A lazy coroutine task: nothing runs until it is awaited or spawned.
// Awaiting a task resumes the awaiter by symmetric transfer when it ends,
// so long chains of awaits use no stack.
#pragma once

#include <coroutine>
#include <exception>
#include <utility>
#include <variant>

namespace clv::rt {

// Each task owns its coroutine frame, which starts suspended and is destroyed only by the Task's
// destructor or move assignment. Awaiting a task stores the awaiter as the promise's continuation
// and transfers control into the frame. At its end, FinalAwaiter keeps the frame suspended and
// jumps to that continuation. The awaiter's await_resume then rethrows a stored exception or moves
// out the value. Tasks can be moved but not copied.
template <class T = void>
class Task;

namespace detail {

struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
    return h.promise().continuation;
  }
  void await_resume() const noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> continuation = std::noop_coroutine();
  std::exception_ptr error;
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  // The exception stays in the frame until await_resume rethrows it on the awaiting side.
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseBase {
    std::variant<std::monostate, T> value;
    Task get_return_object() { return Task{Handle::from_promise(*this)}; }
    template <class U>
    void return_value(U&& v) {
      value.template emplace<1>(std::forward<U>(v));
    }
  };
  using Handle = std::coroutine_handle<promise_type>;

  // The moved-from task holds a null handle, so its destructor frees nothing.
  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      // The frame this task owned is destroyed before it takes the other's.
      if (h_) h_.destroy();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  ~Task() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
    // The continuation must be set before the frame is resumed, because the task may finish before
    // await_suspend regains control.
    h_.promise().continuation = awaiter;
    return h_;
  }
  T await_resume() {
    auto& p = h_.promise();
    if (p.error) std::rethrow_exception(p.error);
    return std::move(std::get<1>(p.value));
  }

 private:
  explicit Task(Handle h) : h_(h) {}
  Handle h_;
};

// Same ownership and await path as the general template, with no stored value.
template <>
class [[nodiscard]] Task<void> {
 public:
  struct promise_type : detail::PromiseBase {
    Task get_return_object() { return Task{Handle::from_promise(*this)}; }
    void return_void() const noexcept {}
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (h_) h_.destroy();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  ~Task() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
    h_.promise().continuation = awaiter;
    return h_;
  }
  void await_resume() {
    if (h_.promise().error) std::rethrow_exception(h_.promise().error);
  }

 private:
  explicit Task(Handle h) : h_(h) {}
  Handle h_;
};

}  // namespace clv::rt
