// Awaitable: runs `f` on the main thread (where windows live) and resumes the
// awaiting task on a worker with its result.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "ipc/call.h"
#include "runtime/runtime.h"

namespace clv::ipc {

// Heap state and a destructor that tolerates a second call, as rt::Blocking
// (g++ 12 destroys a temporary awaitable twice).
template <class F>
class OnMain {
 public:
  using Value = std::invoke_result_t<F&>;

  OnMain(Host& host, F f, rt::Runtime& rt) : host_(host), rt_(rt), state_(new State{std::move(f), {}, {}}) {}
  OnMain(OnMain&& o) noexcept : host_(o.host_), rt_(o.rt_), state_(std::exchange(o.state_, nullptr)) {}
  OnMain(const OnMain&) = delete;
  OnMain& operator=(const OnMain&) = delete;
  ~OnMain() { delete std::exchange(state_, nullptr); }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    State* st = state_;
    rt::Runtime& rt = rt_;
    host_.post_to_main([st, &rt, h] {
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
  Host& host_;
  rt::Runtime& rt_;
  State* state_;
};

template <class F>
OnMain<std::decay_t<F>> on_main(Host& host, F&& f, rt::Runtime& rt = rt::Runtime::get()) {
  return OnMain<std::decay_t<F>>(host, std::forward<F>(f), rt);
}

}  // namespace clv::ipc
