/*
 * Tests the shell's permission layer. Capabilities, read from the app's build config, says whether
 * a window label may run a command and gives a refusal text when not. FsScope decides which file
 * paths are allowed, and ChosenPaths widens that for reading only. FsScopeTest builds a temporary
 * tree with a home folder, a media folder and a private folder reachable from home only through a
 * link, so paths escaping by .. or by a link can be tried.
 */
#include "shell/capabilities.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/config.h"

namespace clv::shell {
namespace {

namespace fs = std::filesystem;

TEST(Capabilities, TheViewerWindowsGetExactlyTheGrantedCommands) {
  // Uses the real build configuration, so these cases pin what the shipped windows may call.
  auto caps = Capabilities::from_json(app::build_config().capabilities);
  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  } cases[] = {
      {"main", "plugin:fs|read_file", true},         {"p1", "plugin:fs|read_file", true},
      {"p2-second", "plugin:dialog|open", true},     {"main", "plugin:clipboard-manager|write_text", true},
      {"main", "plugin:fs|read_dir", false},         {"main", "plugin:fs|remove", false},
      {"main", "plugin:dialog|message", false},      {"main", "plugin:clipboard-manager|read_text", false},
      {"main", "plugin:updater|check", false},       {"p3", "plugin:fs|read_file", false},
      {"devtools", "plugin:event|emit", false},      {"main", "plugin:fs", false},
      {"main", "plugin:fs|read_file|x", false},
  };
  // Label and command must both match: p3 and devtools get nothing, and a command with a missing
  // or extra segment is refused.
  for (const auto& c : cases) {
    auto refusal = caps.refusal(c.label, c.command);
    EXPECT_EQ(!refusal, c.allowed) << c.label << " " << c.command;
    if (refusal) {
      // The refusal text repeats the command exactly as asked.
      EXPECT_EQ(*refusal, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

class FsScopeTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs from sharing one folder.
    root_ = fs::temp_directory_path() / ("clv-scope-" + std::to_string(getpid()));
    fs::create_directories(root_ / "home/user/images");
    fs::create_directories(root_ / "media/disc");
    fs::create_directories(root_ / "private");
    std::ofstream(root_ / "private/secret") << "x";
    fs::create_symlink(root_ / "private", root_ / "home/user/escape");
    home_ = (root_ / "home/user").string();
  }
  void TearDown() override { fs::remove_all(root_); }
  // $HOME in the pattern stands for home_, passed as the second argument.
  FsScope scope() const { return FsScope({"$HOME/**", (root_ / "media").string() + "/**"}, home_); }

  fs::path root_;
  std::string home_;
};

TEST_F(FsScopeTest, AllowsTheHomeFolderAndRemovableMedia) {
  auto s = scope();
  EXPECT_TRUE(s.check(home_ + "/images/a.dcm").ok());
  EXPECT_TRUE(s.check(home_ + "/new-export.png").ok());  // not there yet: a file about to be written
  EXPECT_TRUE(s.check((root_ / "media/disc/DICOMDIR").string()).ok());
}

TEST_F(FsScopeTest, RefusesEverythingElseWithThePathAsGiven) {
  auto s = scope();
  // All refused: the private file directly, escaping home by .. or through the escape link, a
  // relative path, a system file and a sibling of user; the message quotes the path as passed.
  for (std::string p : {(root_ / "private/secret").string(), home_ + "/../../private/secret",
                        home_ + "/escape/secret", std::string("relative/file"), std::string("/etc/passwd"),
                        (root_ / "home/user2/x").string()}) {
    auto r = s.check(p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error().text, "forbidden path: " + p);
  }
}

// What the user chose is readable, with links resolved both when chosen and
// when read; nothing beside it, and never writable.
TEST_F(FsScopeTest, ChosenPathsWidenReadingOnly) {
  fs::create_directories(root_ / "srv/study/series");
  std::ofstream(root_ / "srv/study/series/1.dcm") << "x";
  std::ofstream(root_ / "srv/alone.dcm") << "x";
  std::ofstream(root_ / "srv/beside.dcm") << "x";
  fs::create_symlink(root_ / "private", root_ / "srv/study/out");
  fs::create_symlink(root_ / "srv/study", root_ / "srv/link-to-study");
  auto s = scope();
  ChosenPaths chosen;
  chosen.grant((root_ / "srv/link-to-study").string());  // a folder chosen through a link
  chosen.grant((root_ / "srv/alone.dcm").string());
  // Granted while it does not exist; the read check below still refuses it.
  chosen.grant((root_ / "srv/not-there").string());

  // Allowed both by the real path and through the link, so chosen folders are matched after links
  // are resolved.
  for (auto p : {root_ / "srv/study/series/1.dcm", root_ / "srv/link-to-study/series/1.dcm", root_ / "srv/alone.dcm"})
    EXPECT_TRUE(s.check_read(p.string(), chosen).ok()) << p;
  // Refused: a sibling of the chosen file, a link out of the chosen folder, a .. that leaves it,
  // and the path that did not exist when granted.
  for (auto p : {root_ / "srv/beside.dcm", root_ / "srv/study/out/secret", root_ / "srv/study/../beside.dcm",
                 root_ / "srv/not-there"}) {
    auto r = s.check_read(p.string(), chosen);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error().text, "forbidden path: " + p.string());
  }
  // check takes no chosen paths, so the chosen folder does not become writable.
  EXPECT_FALSE(s.check((root_ / "srv/study/series/new.png").string()).ok());
  // The base scope still applies to reads.
  EXPECT_TRUE(s.check_read(home_ + "/images/a.dcm", chosen).ok());
}

}  // namespace
}  // namespace clv::shell
