/*
 * Tests that on_window_destroyed sends a "clv-link" message of type "bye" from "app" to every
 * window, carrying the number of the closed window's set. RecordingHost keeps each emitted event
 * and payload and ignores the rest of the host interface.
 */
#include "windows/window_events.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace clv::windows {
namespace {

// Records what the clean-up tells the windows.
class RecordingHost : public ipc::Host {
 public:
  void exit(int) override {}
  // The lock guards sent in case an emit arrives from another thread.
  void emit(const std::string& event, const ipc::Json& payload) override {
    std::lock_guard lock(mu);
    sent.push_back({event, payload});
  }
  void emit_to(const std::string&, const std::string&, const ipc::Json&) override {}
  bool has_window(const std::string&) override { return false; }
  // Posted work runs at once, so anything it emits is recorded before on_window_destroyed returns.
  void post_to_main(std::function<void()> fn) override { fn(); }
  ipc::StateRegistry& states() override { return registry; }
  const ipc::Json& config() override { return conf; }

  std::mutex mu;
  std::vector<std::pair<std::string, ipc::Json>> sent;
  ipc::StateRegistry registry;
  ipc::Json conf = ipc::Json::object();
};

// "p1-second" belongs to set 1 and "second" to set 0, so the pair numbers are 1 and then 0.
TEST(WindowEvents, EveryWindowHearsThatASetsWindowClosed) {
  RecordingHost host;
  on_window_destroyed(host, "p1-second");
  on_window_destroyed(host, "second");
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[0].first, "clv-link");
  EXPECT_EQ(host.sent[0].second, ipc::Json::parse(R"({"from":"app","pair":1,"message":{"type":"bye"}})"));
  EXPECT_EQ(host.sent[1].second["pair"], 0);
}

}  // namespace
}  // namespace clv::windows
