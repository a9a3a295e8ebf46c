// Awaitable: runs `f` on the main thread (where windows live) and resumes the
// awaiting task on a worker with its result.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "ipc/call.h"
#include "runtime/runtime.h"

namespace clv::ipc {

// Sends a job to the application's main thread.
struct ToMainThread {
  Host* host;
  void operator()(std::function<void()> job) const { host->post_to_main(std::move(job)); }
};

template <class F>
rt::Hop<std::decay_t<F>, ToMainThread> on_main(Host& host, F&& f, rt::Runtime& rt = rt::Runtime::get()) {
  return rt::Hop<std::decay_t<F>, ToMainThread>(rt, ToMainThread{&host}, std::forward<F>(f));
}

}  // namespace clv::ipc
