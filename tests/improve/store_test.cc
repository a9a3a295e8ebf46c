#include "improve/store.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <system_error>
#include <sstream>

#include "improve/calendar.h"

namespace clv::improve {
namespace {

namespace fs = std::filesystem;

class StoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/clv-improve-XXXXXX";
    dir_ = mkdtemp(tmpl);
    file_ = dir_ / "improve.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static mode_t mode(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(StoreFiles, MissingFileGivesDefaultsAndIsCreatedPrivate) {
  auto loaded = load_stats_store(file_, "1.4.5");
  EXPECT_FALSE(loaded.was_running);
  EXPECT_FALSE(loaded.store->save_blocked);
  EXPECT_FALSE(fs::exists(file_));
  loaded.store->record.running = true;
  EXPECT_TRUE(save_stats(*loaded.store));
  EXPECT_EQ(read(file_),
            R"({"told":null,"answer":null,"running":true,"last_day":"","id":"","months":{},"sent":null,"tried":false,"forget":[]})");
  EXPECT_EQ(mode(file_), 0600u);
  EXPECT_FALSE(loaded.store->dirty);
}

TEST_F(StoreFiles, ExtraKeysAreDroppedAtTheNextSave) {
  write(file_, R"({"running":true,"shoe":"size"})");
  auto loaded = load_stats_store(file_, "1");
  EXPECT_TRUE(loaded.was_running);
  ASSERT_TRUE(save_stats(*loaded.store));
  EXPECT_EQ(read(file_).find("shoe"), std::string::npos);
}

TEST_F(StoreFiles, DamagedFileIsLeftByteIdenticalAndKeptWhenReplaced) {
  const std::string bytes = R"({"told":{"notice":"1","day":"2026-01-01"},"running":true})";
  write(file_, bytes);
  auto loaded = load_stats_store(file_, "1.4.5");
  StatsStore& s = *loaded.store;
  EXPECT_FALSE(loaded.was_running);
  EXPECT_TRUE(s.save_blocked);
  ASSERT_TRUE(s.record.answer);
  EXPECT_FALSE(s.record.answer->on);
  EXPECT_EQ(s.record.answer->day, today_labels().day);
  s.record.running = true;
  EXPECT_TRUE(save_stats(s));  // skipped
  EXPECT_EQ(read(file_), bytes);
  EXPECT_FALSE(fs::exists(dir_ / "improve.part"));

  // A new answer unblocks saving; the damaged text survives beside the file.
  unblock_saving(s);
  EXPECT_TRUE(save_stats(s));
  EXPECT_EQ(read(dir_ / "improve.json.damaged"), bytes);
  EXPECT_EQ(mode(dir_ / "improve.json.damaged"), 0600u);
  EXPECT_TRUE(read_record(read(file_)));
  EXPECT_TRUE(save_stats(s));
  EXPECT_EQ(read(dir_ / "improve.json.damaged"), bytes);
}

// What cannot be read as a record (a folder, a FIFO, a link, something
// larger than any record) is damaged without being read, stays as it is, and
// is moved aside whole, or copied when it can be read, once a new answer is saved.
TEST_F(StoreFiles, WhatIsNotARecordFileIsDamagedAndKeptAside) {
  const std::string oversized = R"({"running":true})" + std::string(1 << 20, ' ');
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::function<bool(const fs::path&)> kept;
  } cases[] = {
      {"folder", [](const fs::path& f) { fs::create_directory(f); }, [](const fs::path& d) { return fs::is_directory(d); }},
      {"fifo", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); },
       [](const fs::path& d) { return fs::is_fifo(fs::symlink_status(d)); }},
      {"link", [this](const fs::path& f) { write(dir_ / "elsewhere", "{}"); fs::create_symlink(dir_ / "elsewhere", f); },
       [](const fs::path& d) { return fs::is_symlink(fs::symlink_status(d)); }},
      {"oversized", [&](const fs::path& f) { write(f, oversized); }, [&](const fs::path& d) { return read(d) == oversized; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    c.make(file_);
    auto loaded = load_stats_store(file_, "1");
    StatsStore& s = *loaded.store;
    EXPECT_FALSE(loaded.was_running);
    EXPECT_TRUE(s.save_blocked);
    EXPECT_TRUE(save_stats(s));  // skipped
    unblock_saving(s);
    ASSERT_TRUE(save_stats(s));
    EXPECT_TRUE(c.kept(dir_ / "improve.json.damaged"));
    EXPECT_TRUE(read_record(read(file_)));
  }
}

TEST(StoreMutex, LockingItAgainOnTheSameThreadThrowsInsteadOfGoingOn) {
  StoreMutex mu;
  std::lock_guard outer(mu);
  EXPECT_THROW(mu.lock(), std::system_error);
  EXPECT_FALSE(mu.try_lock());
}

TEST_F(StoreFiles, RemovedFolderIsRecreatedAndFailedSaveStaysDirty) {
  auto loaded = load_stats_store(dir_ / "sub" / "improve.json", "1");
  StatsStore& s = *loaded.store;
  EXPECT_TRUE(save_stats(s));
  fs::remove_all(dir_ / "sub");
  EXPECT_TRUE(save_stats(s));
  EXPECT_TRUE(fs::exists(dir_ / "sub" / "improve.json"));
  EXPECT_EQ(mode(dir_ / "sub"), 0700u);

  // improve.part cannot be created: the save fails, the old text stays.
  std::string before = read(dir_ / "sub" / "improve.json");
  fs::create_directory(dir_ / "sub" / "improve.part");
  s.record.running = true;
  EXPECT_FALSE(save_stats(s));
  EXPECT_TRUE(s.dirty);
  EXPECT_EQ(read(dir_ / "sub" / "improve.json"), before);
}

TEST_F(StoreFiles, TwentySecondRule) {
  auto loaded = load_stats_store(file_, "1");
  StatsStore& s = *loaded.store;
  s.dirty = true;
  save_stats_if_due(s);
  EXPECT_FALSE(fs::exists(file_));  // just loaded: waits in memory
  s.last_save -= kSaveInterval;
  save_stats_if_due(s);
  EXPECT_TRUE(fs::exists(file_));
  EXPECT_FALSE(s.dirty);
}

// A process killed anywhere inside its saves leaves one complete text.
TEST_F(StoreFiles, KilledSaveLeavesACompleteText) {
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto loaded = load_stats_store(file_, "1");
      StatsStore& s = *loaded.store;
      for (std::uint32_t i = 0;; ++i) {
        s.record.id = std::string(20000 + i % 5000, 'a' + i % 26);  // texts of many sizes
        save_stats(s);
      }
    }
    usleep(2000 + random() % 20000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    if (!fs::exists(file_)) continue;
    auto text = read(file_);
    auto record = read_record(text);
    ASSERT_TRUE(record) << "round " << round << ": " << text.size() << " bytes";
    EXPECT_FALSE(record->id.empty());
  }
}

TEST_F(StoreFiles, SecondProcessLeavesTheRecordAlone) {
  auto first = open_stats_store(file_, "1");
  ASSERT_TRUE(first);
  EXPECT_EQ(mode(dir_ / "improve.lock"), 0600u);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char got = open_stats_store(file_, "1") ? 'y' : 'n';
    (void)!::write(pipefd[1], &got, 1);
    _exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(pipefd[0], &got, 1), 1);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(got, 'n');
  // Once the first store is gone the directory can be claimed again.
  first.reset();
  EXPECT_TRUE(open_stats_store(file_, "1"));
}

// A data folder that cannot be made at start (here a file stands where it
// should be): the store opens without the lock, its saves fail and are tried
// again, and the first one that can takes the lock and writes the record, so
// another process then leaves it alone.
TEST_F(StoreFiles, AFolderThatCannotBeWrittenYetStillGivesAStore) {
  fs::path folder = dir_ / "data";
  write(folder, "not a folder");
  fs::path file = folder / "improve.json";
  auto opened = open_stats_store(file, "1");
  ASSERT_TRUE(opened);
  StatsStore& s = *opened->store;
  s.record.running = true;
  EXPECT_FALSE(save_stats(s));
  EXPECT_TRUE(s.dirty);

  fs::remove(folder);
  EXPECT_TRUE(save_stats(s));
  EXPECT_FALSE(s.dirty);
  ASSERT_TRUE(read_record(read(file)));
  EXPECT_TRUE(read_record(read(file))->running);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(open_stats_store(file, "1") ? 1 : 0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second process took the record";
}

}  // namespace
}  // namespace clv::improve
