/*
 * Tests the panic and crash paths. Each case runs in a forked child that publishes a store with
 * consent. Aborts, signals and the global store then end with the child, and the parent reads
 * improve.json afterwards. The cases check five things: record_panic saves a base-name key at
 * once, and mark_clean_exit clears running on disk. A panic while the store mutex is held is
 * skipped. The terminate hook records the throw site before aborting. A fatal signal leaves
 * kCrashMarker, which record_crash_marker turns into "Panic@other".
 */
#include "improve/panic_hook.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "improve/calendar.h"
#include "improve/store.h"

namespace clv::improve {
namespace {

namespace fs = std::filesystem;

class Panics : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/clv-panic-XXXXXX";
    // mkdtemp gives each test its own folder. Every child in one test shares it, so counts from
    // earlier children add up.
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `body` in a child with a published store that has consent; the
  // child's wait status.
  template <class F>
  int in_child(F body) {
    // The child leaves through _exit, which skips atexit handlers and static destructors. Anything
    // on disk therefore comes from the code under test.
    pid_t child = fork();
    if (child == 0) {
      auto loaded = load_stats_store(dir_ / "improve.json", "1.4.5");
      loaded.store->record.told = Told{"1", "2026-03-01", 20513};
      publish_stats_store(std::move(loaded.store));
      body(*stats_store());
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }

  // Returns the errors of the first month on disk. A missing or unreadable file, or one with no
  // months, gives an empty map.
  CountMap errors_on_disk() {
    std::ifstream in(dir_ / "improve.json");
    auto r = read_record(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!r || r->months.empty()) return {};
    return r->months.begin()->second.errors;
  }

  fs::path dir_;
};

TEST_F(Panics, RecordsBareFileNameAndSavesAtOnce) {
  // The full path is cut to its base name, "run.cc", in the stored key.
  int status = in_child([](StatsStore&) { record_panic("/home/dev/calvora/src/app/run.cc", 88, 13); });
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(errors_on_disk(), (CountMap{{"Panic@run.cc:88:13", 1}}));
}

TEST_F(Panics, CleanExitClearsRunning) {
  int status = in_child([](StatsStore& s) {
    s.record.running = true;
    save_stats(s);
    mark_clean_exit();
  });
  EXPECT_TRUE(WIFEXITED(status));
  std::ifstream in(dir_ / "improve.json");
  auto r = read_record(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->running);
}

TEST_F(Panics, PanicWhileTheLockIsHeldIsSkipped) {
  int status = in_child([](StatsStore& s) {
    alarm(5);  // a hang would end the child by SIGALRM
    // The store mutex is held on this thread, and StoreMutex throws on a second lock from the same
    // thread. The expected normal exit with nothing on disk shows record_panic skips the record
    // instead of locking again.
    std::lock_guard lock(s.mu);
    record_panic("x.cc", 1, 1);
  });
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(errors_on_disk(), CountMap{});
}

// "panic_test.cc:{line}:{column}" of the first `text` in this file.
std::string place_in_this_file(std::string_view text) {
  // IMPROVE_TESTS_DIR must name the folder holding this source file. Columns are counted from 1.
  std::ifstream in(IMPROVE_TESTS_DIR "/panic_test.cc");
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (auto at = line.find(text); at != std::string::npos)
      return "panic_test.cc:" + std::to_string(n) + ":" + std::to_string(at + 1);
  return "not found";
}

TEST_F(Panics, TerminateIsRecordedAtTheThrowThenTheProcessEnds) {
  auto dir = dir_;
  int status = in_child([dir](StatsStore&) {
    install_panic_hook(dir);
    // This line is the first one holding the searched text, so the key expected below points here.
    std::thread([] { throw std::runtime_error("escaped a thread"); }).join();
  });
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_EQ(errors_on_disk(), (CountMap{{"Panic@" + place_in_this_file("throw std::runtime_error(\"escaped"), 1}}));
  EXPECT_FALSE(fs::exists(dir_ / kCrashMarker));  // the abort after it is not counted twice

  // Without a throw site (not a C++ exception of the program's) the place is unknown.
  status = in_child([dir](StatsStore&) {
    install_panic_hook(dir);
    // A terminate with no exception in flight is recorded as "Panic@other". The earlier count
    // remains because the folder is shared.
    std::thread([] { std::terminate(); }).join();
  });
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(errors_on_disk(), (CountMap{{"Panic@" + place_in_this_file("throw std::runtime_error(\"escaped"), 1},
                                        {"Panic@other", 1}}));
}

TEST_F(Panics, FatalSignalLeavesAMarkerRecordedAtTheNextStart) {
  auto dir = dir_;
  int status = in_child([dir](StatsStore&) {
    install_panic_hook(dir);
    // A fatal signal records nothing in the dying process. It only leaves the marker file for the
    // next start.
    raise(SIGSEGV);
  });
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_EQ(errors_on_disk(), CountMap{});
  ASSERT_TRUE(fs::exists(dir_ / kCrashMarker));

  // Plays the next start: the marker becomes one "Panic@other" count and is then removed.
  status = in_child([dir](StatsStore&) { record_crash_marker(dir); });
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(errors_on_disk(), (CountMap{{"Panic@other", 1}}));
  EXPECT_FALSE(fs::exists(dir_ / kCrashMarker));
}

}  // namespace
}  // namespace clv::improve
