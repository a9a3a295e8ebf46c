#include "invoke/headless_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "app/dispatch.h"
#include "app/state.h"

namespace clv::tools {

HeadlessHost::HeadlessHost(std::vector<std::string> open_windows)
    : config_(app::build_config()), open_windows_(std::move(open_windows)) {
  states_.manage(std::make_shared<app::Opened>());
  states_.manage(std::make_shared<app::Pending>());
}

void HeadlessHost::exit(int code) {
  std::lock_guard lock(mu_);
  exit_code_ = code;
}

void HeadlessHost::emit(const std::string& event, const ipc::Json& payload) {
  std::fprintf(stderr, "event %s %s\n", event.c_str(), payload.dump().c_str());
}

void HeadlessHost::emit_to(const std::string& label, const std::string& event, const ipc::Json& payload) {
  std::fprintf(stderr, "event %s to %s %s\n", event.c_str(), label.c_str(), payload.dump().c_str());
}

void HeadlessHost::send_to_channel(const std::string& label, std::uint64_t channel, const ipc::Json& message) {
  std::fprintf(stderr, "channel %llu to %s %s\n", static_cast<unsigned long long>(channel), label.c_str(),
               message.dump().c_str());
}

bool HeadlessHost::has_window(const std::string& label) {
  return std::find(open_windows_.begin(), open_windows_.end(), label) != open_windows_.end();
}

void HeadlessHost::post_to_main(std::function<void()> fn) {
  // Notified under the lock: once the loop sees the job it may answer the
  // call, return and destroy the host, so nothing of it may be touched after
  // the lock is released.
  std::lock_guard lock(mu_);
  main_jobs_.push_back(std::move(fn));
  cv_.notify_all();
}

Result<ipc::Answer> HeadlessHost::invoke(ipc::Call call) {
  std::optional<Result<ipc::Answer>> answer;
  call.host = this;
  call.respond = ipc::Responder([this, &answer](Result<ipc::Answer> r) {
    post_to_main([&answer, r = std::move(r)]() mutable { answer.emplace(std::move(r)); });
  });
  std::string name = call.name;
  if (!app::dispatch_ipc_command(call)) call.respond.fail(fmt::format("Command {} not found", name));
  run_main_until([&] { return answer.has_value(); });
  return std::move(*answer);
}

void HeadlessHost::run_main_until(const std::function<bool()>& done) {
  // Several threads may run this loop at once: whoever runs a job wakes the
  // others, since the job may have been the one another caller waits for.
  std::unique_lock lock(mu_);
  while (!done()) {
    cv_.wait(lock, [&] { return !main_jobs_.empty() || done(); });
    if (main_jobs_.empty()) break;
    run_one_job(lock);
  }
}

void HeadlessHost::run_main_until_time(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!cv_.wait_until(lock, until, [&] { return !main_jobs_.empty(); })) return;
    run_one_job(lock);
  }
}

// Runs the first waiting job outside the lock, then wakes every waiter.
void HeadlessHost::run_one_job(std::unique_lock<std::mutex>& lock) {
  auto job = std::move(main_jobs_.front());
  main_jobs_.pop_front();
  lock.unlock();
  job();
  lock.lock();
  cv_.notify_all();
}

}  // namespace clv::tools
