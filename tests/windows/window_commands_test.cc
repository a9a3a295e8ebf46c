/*
 * Tests the window commands by running them through HeadlessHost::invoke against FakeWindows,
 * which keeps windows and monitors in plain containers and writes each operation it is asked for
 * as a line of text. The tests check both the call's answer and the exact order of window
 * operations. Labels follow the set scheme: set 0 is "main" and "second", set n is "pn" and
 * "pn-second".
 */
#include "windows/window_commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "invoke/headless_host.h"

namespace clv::windows {
namespace {

// Windows and monitors on paper; every operation is written down.
struct FakeWindows : ipc::WindowOps {
  // monitor indexes FakeWindows::screens; outer is the window's outer corner in physical pixels,
  // (100, 60) unless a test sets it.
  struct Win {
    std::string title;
    std::size_t monitor = 0;
    std::pair<int, int> outer{100, 60};
  };
  // One monitor at the origin with scale 1, so by default the desktop is not extended.
  std::vector<ipc::Monitor> screens{{"A", 0, 0, 1.0}};
  std::map<std::string, Win> open;
  std::vector<std::string> log;
  // Read by configured_title; resetting it makes every build fail with "no window settings".
  std::optional<std::string> title = "Calvora";

  std::optional<std::string> configured_title() override { return title; }
  Status build_window(const ipc::WindowSettings& s) override {
    // Building a label that is already open fails, so a command that built twice would show up as
    // an error.
    if (open.contains(s.label)) return fail("a window with label `" + s.label + "` already exists");
    // A built window starts on monitor 0 at the default outer corner and counts as open for every
    // later call.
    open[s.label] = Win{s.title};
    log.push_back("build " + s.label + " '" + s.title + "'");
    return done();
  }
  bool is_open(const std::string& label) override { return open.contains(label); }
  std::vector<ipc::Monitor> monitors(const std::string&) override { return screens; }
  std::optional<ipc::Monitor> current_monitor(const std::string& label) override {
    // Returns nothing for a closed window or an empty monitor list, instead of indexing screens.
    if (!open.contains(label) || screens.empty()) return std::nullopt;
    return screens.at(open[label].monitor);
  }
  std::optional<std::pair<int, int>> outer_position(const std::string& label) override {
    if (!open.contains(label)) return std::nullopt;
    return open[label].outer;
  }
  // Every window reports scale 2, which the placement in
  // SecondWindowOnOneMonitorGoesBesideTheCaller divides by.
  std::optional<double> scale_factor(const std::string&) override { return 2.0; }
  Status move(const std::string& label, double x, double y) override {
    log.push_back(fmt::format("move {} {} {}", label, x, y));
    return done();
  }
  Status maximize(const std::string& label) override { return note("maximize " + label); }
  Status unminimize(const std::string& label) override { return note("unminimize " + label); }
  Status focus(const std::string& label) override { return note("focus " + label); }
  Status note(std::string s) {
    log.push_back(std::move(s));
    return done();
  }
};

// "main" is open from the start, so calls made from it have a caller window; HeadlessHost gets no
// open labels of its own and works through the fake.
struct Harness {
  FakeWindows fake;
  tools::HeadlessHost host{{}};
  Harness() {
    host.set_windows(&fake);
    fake.open["main"] = {};
  }
  std::string call(const std::string& name, const std::string& label) {
    ipc::Call c;
    c.name = name;
    c.label = label;
    auto r = host.invoke(std::move(c));
    // A failure yields its text, so answers and error messages are both compared as plain strings.
    if (!r) return r.error().text;
    return std::get<ipc::Json>(r.value()).dump();
  }
};

TEST(WindowCommands, OpenWindowsListsTheViewerWindowsSetBySet) {
  // Here the host's own label list stands for the open windows: "other" is no set label and is
  // dropped, and the rest come back ordered by set.
  tools::HeadlessHost host{{"p1-second", "main", "p2", "other"}};
  ipc::Call c;
  c.name = "open_windows";
  c.label = "main";
  auto r = host.invoke(std::move(c));
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<ipc::Json>(r.value()).dump(), R"(["main","p1-second","p2"])");
}

TEST(WindowCommands, ExtendedDesktopCountsMonitorsAtDistinctPositions) {
  Harness h;
  EXPECT_EQ(h.call("extended_desktop", "main"), "false");
  // B shares A's position, so the count of distinct positions stays at one.
  h.fake.screens.push_back({"B", 0, 0, 1.0});  // the same place: one monitor
  EXPECT_EQ(h.call("extended_desktop", "main"), "false");
  h.fake.screens.push_back({"C", 3840, 0, 2.0});
  EXPECT_EQ(h.call("extended_desktop", "main"), "true");
}

TEST(WindowCommands, SecondWindowOnOneMonitorGoesBesideTheCaller) {
  Harness h;
  EXPECT_EQ(h.call("second_window", "main"), "null");
  // Outer corner (100, 60) physical at scale 2: 50 + 48, 30 + 48 points; not focused.
  EXPECT_EQ(h.fake.log, (std::vector<std::string>{"build second 'Calvora'", "move second 98 78"}));
  h.fake.log.clear();
  EXPECT_EQ(h.call("second_window", "main"), "null");  // now open: shown again, not moved
  EXPECT_EQ(h.fake.log, (std::vector<std::string>{"unminimize second", "focus second"}));
}

// On another monitor the window goes 40 points in from its corner: B at x 3840 with scale 2 gives
// 3840 / 2 + 40 = 1960, and y 0 + 40 = 40. The title of set 1 carries the number 2.
TEST(WindowCommands, SecondWindowGoesToTheOtherMonitorMaximised) {
  Harness h;
  h.fake.screens = {{"A", 0, 0, 1.0}, {"B", 3840, 0, 2.0}};
  h.fake.open["p1"] = {};
  EXPECT_EQ(h.call("second_window", "p1"), "null");
  EXPECT_EQ(h.fake.log, (std::vector<std::string>{"build p1-second 'Calvora (คนไข้อีกคน 2)'", "move p1-second 1960 40",
                                                  "maximize p1-second"}));
}

// Only a call from "main" acts. The second call logs nothing because the fake's build left
// "second" open; B at 1920 with scale 1 gives 1920 + 40 = 1960.
TEST(WindowCommands, StartWindowsActsOnceFromMainWithTwoMonitors) {
  Harness h;
  h.fake.screens = {{"A", 0, 0, 1.0}, {"B", 1920, 0, 1.0}};
  EXPECT_EQ(h.call("start_windows", "second"), "null");
  EXPECT_TRUE(h.fake.log.empty());
  EXPECT_EQ(h.call("start_windows", "main"), "null");
  EXPECT_EQ(h.fake.log, (std::vector<std::string>{"maximize main", "build second 'Calvora'", "move second 1960 40",
                                                  "maximize second"}));
  h.fake.log.clear();
  EXPECT_EQ(h.call("start_windows", "main"), "null");
  EXPECT_TRUE(h.fake.log.empty());
}

// A set counts as taken when either of its windows is open. Sets 0 to 2 are the only ones, so with
// all three taken the call fails with the error text. Each set's title carries its number plus
// one.
TEST(WindowCommands, NewWindowTakesTheFirstFreeSetUpToThree) {
  Harness h;
  EXPECT_EQ(h.call("new_window", "main"), "null");
  EXPECT_EQ(h.fake.log.front(), "build p1 'Calvora (คนไข้อีกคน 2)'");
  EXPECT_EQ(h.fake.log.back(), "focus p1");
  h.fake.open.erase("p1");
  h.fake.open["p1-second"] = {};  // a set with only its second window open is taken
  h.fake.log.clear();
  EXPECT_EQ(h.call("new_window", "main"), "null");
  EXPECT_EQ(h.fake.log.front(), "build p2 'Calvora (คนไข้อีกคน 3)'");
  EXPECT_EQ(h.call("new_window", "p2"), "เปิดได้ไม่เกิน 3 คนไข้พร้อมกัน: ปิดหน้าต่างที่อ่านเสร็จแล้วก่อน");
  h.fake.open.erase("main");  // set 0 free again: "main" is rebuilt, titled as configured
  h.fake.log.clear();
  EXPECT_EQ(h.call("new_window", "p2"), "null");
  EXPECT_EQ(h.fake.log.front(), "build main 'Calvora'");
}

// Building needs the configured title, but showing a window that is already open builds nothing.
TEST(WindowCommands, NoWindowSettings) {
  Harness h;
  h.fake.title.reset();
  EXPECT_EQ(h.call("second_window", "main"), "no window settings");
  h.fake.open["second"] = {};
  EXPECT_EQ(h.call("second_window", "main"), "null");  // showing an open window still works
}

}  // namespace
}  // namespace clv::windows
