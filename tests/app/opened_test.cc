/*
 * Tests how opened URLs become paths, which window receives them, and how they queue and move back
 * to waiting when a window closes. PaperWindows is a fake that reports no monitors or positions
 * and logs only unminimize and focus, so those two calls are what the tests can see.
 */
#include "app/opened.h"

#include <gtest/gtest.h>

#include <set>

#include "app/state.h"
#include "invoke/headless_host.h"
#include "windows/focus.h"

namespace clv::app {
namespace {

TEST(Opened, PathsAndLinksFromUrls) {
  // Web URLs, other schemes, relative paths and empty strings all give no path.
  EXPECT_EQ(opened_paths({"https://example.org/a.dcm", "mailto:x@y", "relative.dcm", ""}), std::vector<std::string>{});
  EXPECT_EQ(opened_paths({"file:///data/a.dcm", "calvora:open?hn=123"}),
            (std::vector<std::string>{"/data/a.dcm", "calvora:open?hn=123"}));
  // Scheme case is ignored and "calvora:" is lowercased. %20 decodes to a space, and a "localhost"
  // host is accepted as local.
  EXPECT_EQ(opened_paths({"FILE:///x/y%20z.dcm", "CALVORA:open?x=1", "file://localhost/l.dcm"}),
            (std::vector<std::string>{"/x/y z.dcm", "calvora:open?x=1", "/l.dcm"}));
  EXPECT_EQ(opened_paths({"file:///%E0%B8%84%E0%B8%99%E0%B9%84%E0%B8%82%E0%B9%89/a.dcm"}),
            std::vector<std::string>{"/คนไข้/a.dcm"});
  // A remote host, a relative "file:" path and an encoded NUL are dropped, while an invalid byte
  // becomes the UTF-8 replacement character.
  EXPECT_EQ(opened_paths({"file://server/share/a.dcm", "file:relative", "file:///a%00b", "file:///bad%FF.dcm"}),
            std::vector<std::string>{"/bad\xEF\xBF\xBD.dcm"});
}

// Open windows on paper; focus and restore are written down.
struct PaperWindows : ipc::WindowOps {
  std::set<std::string> open;
  std::vector<std::string> log;
  std::optional<std::string> configured_title() override { return "Calvora"; }
  Status build_window(const ipc::WindowSettings&) override { return done(); }
  bool is_open(const std::string& label) override { return open.contains(label); }
  std::vector<ipc::Monitor> monitors(const std::string&) override { return {}; }
  std::optional<ipc::Monitor> current_monitor(const std::string&) override { return std::nullopt; }
  std::optional<std::pair<int, int>> outer_position(const std::string&) override { return std::nullopt; }
  std::optional<double> scale_factor(const std::string&) override { return std::nullopt; }
  Status move(const std::string&, double, double) override { return done(); }
  Status maximize(const std::string&) override { return done(); }
  Status unminimize(const std::string& l) override { return note("unminimize " + l); }
  Status focus(const std::string& l) override { return note("focus " + l); }
  Status note(std::string s) {
    log.push_back(std::move(s));
    return done();
  }
};

TEST(Opened, TargetWindowOrder) {
  PaperWindows w;
  // With no window open there is no target. Otherwise "main" comes before "second", and set 1
  // before set 2.
  EXPECT_EQ(target_window(w), std::nullopt);
  w.open = {"p2-second", "p1-second"};
  EXPECT_EQ(target_window(w), "p1-second");
  w.open.insert("second");
  EXPECT_EQ(target_window(w), "second");
  w.open.insert("main");
  EXPECT_EQ(target_window(w), "main");
  // A remembered focus beats the fixed order only while that window stays open.
  windows::remember_focused("p2-second");
  EXPECT_EQ(target_window(w), "p2-second");
  w.open.erase("p2-second");  // the last focused window has closed
  EXPECT_EQ(target_window(w), "main");
}

TEST(Opened, QueuedForTheTargetWindowWhichIsBroughtForward) {
  PaperWindows w;
  tools::HeadlessHost host;
  host.set_windows(&w);
  auto* opened = host.states().get<Opened>();

  // A URL with no usable path changes nothing: no queue entry and no focus.
  on_opened(host, {"https://example.org/"});  // nothing usable: nothing happens
  EXPECT_TRUE(opened->waiting.empty());
  EXPECT_TRUE(w.log.empty());

  on_opened(host, {"file:///early.dcm"});  // no window: it waits
  EXPECT_EQ(opened->waiting, std::vector<std::string>{"/early.dcm"});
  EXPECT_TRUE(w.log.empty());

  w.open = {"main", "p1"};
  windows::remember_focused("p1");
  // Entries go to the remembered window "p1", which is unminimized first and then focused.
  on_opened(host, {"file:///a.dcm", "calvora:open?hn=1"});
  EXPECT_EQ(opened->by_window["p1"], (std::vector<std::string>{"/a.dcm", "calvora:open?hn=1"}));
  EXPECT_EQ(w.log, (std::vector<std::string>{"unminimize p1", "focus p1"}));

  // Releasing a window appends its unread entries after the existing waiting ones and removes its
  // list.
  release_opened(host, "p1");  // p1 closed before its page took them
  EXPECT_EQ(opened->waiting, (std::vector<std::string>{"/early.dcm", "/a.dcm", "calvora:open?hn=1"}));
  EXPECT_FALSE(opened->by_window.contains("p1"));
}

}  // namespace
}  // namespace clv::app
