// An application host without windows: the command layer runs as in the
// desktop program, events are written to standard error, and the main thread
// is the caller's own loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/call.h"
#include "app/config.h"

namespace clv::tools {

class HeadlessHost : public ipc::Host {
 public:
  // `open_windows`: the window labels that count as open.
  explicit HeadlessHost(std::vector<std::string> open_windows = {});

  void exit(int code) override;
  void emit(const std::string& event, const ipc::Json& payload) override;
  void emit_to(const std::string& label, const std::string& event, const ipc::Json& payload) override;
  void send_to_channel(const std::string& label, std::uint64_t channel, const ipc::Json& message) override;
  bool has_window(const std::string& label) override;
  void post_to_main(std::function<void()> fn) override;
  ipc::StateRegistry& states() override { return states_; }
  const ipc::Json& config() override { return config_.conf; }
  ipc::WindowOps* windows() override { return windows_; }
  // Stands a record of windows in for the real ones (tests).
  void set_windows(ipc::WindowOps* windows) { windows_ = windows; }

  // Runs one call through the dispatcher and the main-thread loop until it is
  // answered; a name the program does not know fails as the framework says.
  Result<ipc::Answer> invoke(ipc::Call call);

  // Runs posted main-thread work on the calling thread until `done` holds.
  void run_main_until(const std::function<bool()>& done);
  // Runs posted main-thread work until `until` (a script's sleep).
  void run_main_until_time(std::chrono::steady_clock::time_point until);

  std::optional<int> exit_code() const { return exit_code_; }

 private:
  void run_one_job(std::unique_lock<std::mutex>& lock);
  app::AppConfig config_;
  std::vector<std::string> open_windows_;
  ipc::StateRegistry states_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> main_jobs_;
  std::optional<int> exit_code_;
  ipc::WindowOps* windows_ = nullptr;
};

}  // namespace clv::tools
