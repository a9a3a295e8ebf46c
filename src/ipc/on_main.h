// Awaitable: runs `f` on the main thread (where windows live) and resumes the
// awaiting task on a worker with its result.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>

#include "ipc/call.h"
#include "runtime/runtime.h"

namespace clv::ipc {

template <class F>
class OnMain {
 public:
  using Value = std::invoke_result_t<F&>;

  OnMain(Host& host, F f, rt::Runtime& rt) : host_(host), f_(std::move(f)), rt_(rt) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    host_.post_to_main([this, h] {
      try {
        if constexpr (std::is_void_v<Value>) {
          f_();
        } else {
          value_.emplace(f_());
        }
      } catch (...) {
        error_ = std::current_exception();
      }
      rt_.resume_on_worker(h);
    });
  }
  Value await_resume() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<Value>) return std::move(*value_);
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<Value>, char, Value>;
  Host& host_;
  F f_;
  rt::Runtime& rt_;
  std::optional<Stored> value_;
  std::exception_ptr error_;
};

template <class F>
OnMain<std::decay_t<F>> on_main(Host& host, F&& f, rt::Runtime& rt = rt::Runtime::get()) {
  return OnMain<std::decay_t<F>>(host, std::forward<F>(f), rt);
}

}  // namespace clv::ipc
