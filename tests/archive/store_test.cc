/*
 * Tests for the archive store, which unpacks an archive once per window and path, answers a
 * listing, and then hands out each kept entry one time through `take_archive_entry`. `Gate`
 * installs the store's pause hook so a test can stop an open at a named point ("unpacking",
 * "unpacked", "waiting"), start a rival call, and then release it. That lets the tests check
 * shared unpacking, closes that happen during unpacking, and takeovers by a newer open of the same
 * key. The last tests go through `invoke`, the command dispatcher, to check argument errors and
 * calls made without a window.
 */
#include "archive/store.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "fixtures.h"
#include "archive/passwords.h"

namespace clv::testing {
namespace {

using ipc::Json;
using archive::open_archive_job;
using archive::take_archive_entry;

// The text an open answers when its claim on the archive is dropped while it runs. Two tests cause
// this: a close during unpacking, and a newer open of the same window and path.
const std::string kGone = "หน้าต่างนี้ปิดไปแล้ว";
// The text answered for an entry the store does not hold for that window and path. That covers an
// entry already taken, an index out of range, another window's key, and anything after a close or
// forget.
const std::string kNotKept = "ไฟล์นี้ไม่อยู่ในหน่วยความจำแล้ว: เปิดใหม่อีกครั้ง";

// On success this returns the answer itself, so a failed expectation shows what came back instead
// of an empty string.
std::string failure(const Result<Json>& r) { return r ? "(answered " + r->dump() + ")" : r.error().text; }
std::string failure(const Result<Bytes>& r) { return r ? std::string("(bytes)") : r.error().text; }
// An error yields an empty vector, which never equals the fixture bytes compared against it.
ByteVec bytes(const Result<Bytes>& r) { return r ? ByteVec(r->data(), r->data() + r->size()) : ByteVec{}; }

// A tar of `n` DICOM entries IM0..IM{n-1}.
std::string make_tar(const TempDir& t, const std::string& name, int n) {
  // tar runs inside `src-<name>`, so "../" places the archive at `t/<name>`, beside the member
  // folder and not inside it.
  std::vector<std::string> cmd = {"tar", "-cf", "../" + name};
  for (int i = 0; i < n; ++i) {
    // Entry i holds `dicom_like(1000 + i, i)`, so every index has distinct bytes. For example,
    // entry 2 of shared.tar is compared with `dicom_like(1002, 2)`.
    write_file(t / ("src-" + name + "/IM" + std::to_string(i)), dicom_like(1000 + i, i));
    cmd.push_back("IM" + std::to_string(i));
  }
  if (run(cmd, t / ("src-" + name)) != 0) throw std::runtime_error("tar failed");
  return t / name;
}

// Records pause points and holds calls at them until released.
class Gate {
 public:
  Gate() {
    // The hook runs on the store's thread at each pause point. It records the point, wakes any
    // `wait_seen`, and then blocks while the point is held; `cv_.wait` drops `mu_` during the
    // block.
    archive::testing::set_pause_hook([this](std::string_view point, const std::string&) {
      std::unique_lock lock(mu_);
      seen_.push_back(std::string(point));
      cv_.notify_all();
      std::string p(point);
      cv_.wait(lock, [&] { return !held_.count(p); });
    });
  }
  // The hook is cleared so later tests run without pauses and never call into a destroyed Gate.
  ~Gate() { archive::testing::set_pause_hook(nullptr); }
  // Call this before starting the call to be paused, or the call may pass the point before it is
  // held.
  void hold(const std::string& point) {
    std::lock_guard lock(mu_);
    held_.insert(point);
  }
  void release(const std::string& point) {
    std::lock_guard lock(mu_);
    held_.erase(point);
    cv_.notify_all();
  }
  // This blocks until `point` has been recorded at least `times` times across all calls, counting
  // earlier passes too.
  void wait_seen(const std::string& point, int times) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_locked(point) >= times; });
  }
  int count(const std::string& point) {
    std::lock_guard lock(mu_);
    return count_locked(point);
  }

 private:
  // The caller must already hold `mu_`.
  int count_locked(const std::string& p) const { return static_cast<int>(std::count(seen_.begin(), seen_.end(), p)); }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
  std::set<std::string> held_;
};

// The listing budget is the fourth argument. With five entries, 19998 gives the first two and
// truncated true, 20000 gives none and truncated true, and 0 gives all five with truncated false.
TEST(ArchiveStore, TheEntryBudgetFollowsListed) {
  TempDir t;
  std::string path = make_tar(t, "five.tar", 5);
  auto r = open_archive_job("main", path, std::nullopt, 19998);
  ASSERT_TRUE(r) << failure(r);
  EXPECT_EQ(r->dump(), R"({"files":[[0,"IM0"],[1,"IM1"]],"truncated":true})");
  r = open_archive_job("main", path, std::nullopt, 20000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"files":[],"truncated":true})");
  r = open_archive_job("main", path, std::nullopt, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["files"].size(), 5u);
  EXPECT_EQ((*r)["truncated"], false);
  archive::close_archive("main", path);
}

TEST(ArchiveStore, EachEntryIsTakenOnceAndOnlyByItsWindow) {
  TempDir t;
  std::string path = make_tar(t, "two.tar", 2);
  ASSERT_TRUE(open_archive_job("p1", path, std::nullopt, 0));
  // The key includes the window, so "p1-second" cannot take p1's entry even for the same path.
  EXPECT_EQ(failure(take_archive_entry("p1-second", path, 0)), kNotKept);
  EXPECT_EQ(bytes(take_archive_entry("p1", path, 0)), dicom_like(1000, 0));
  // Taking an entry removes it, so a second take of index 0 gets the same text as an index that
  // never existed (7).
  EXPECT_EQ(failure(take_archive_entry("p1", path, 0)), kNotKept);
  EXPECT_EQ(failure(take_archive_entry("p1", path, 7)), kNotKept);
  archive::close_archive("p1", path);
  EXPECT_EQ(failure(take_archive_entry("p1", path, 1)), kNotKept);
  // After the close the store keeps no record for this window and path.
  EXPECT_FALSE(archive::testing::store_has("p1", path));
}

TEST(ArchiveStore, ForgettingAWindowKeepsTheOtherWindowsArchives) {
  TempDir t;
  std::string path = make_tar(t, "one.tar", 1);
  ASSERT_TRUE(open_archive_job("p2", path, std::nullopt, 0));
  ASSERT_TRUE(open_archive_job("p2-second", path, std::nullopt, 0));
  // Forgetting is per window: p2's copy is dropped while p2-second's copy of the same archive
  // stays takeable.
  archive::forget_window_archives("p2");
  EXPECT_EQ(failure(take_archive_entry("p2", path, 0)), kNotKept);
  EXPECT_EQ(bytes(take_archive_entry("p2-second", path, 0)), dicom_like(1000, 0));
  archive::forget_window_archives("p2-second");
  EXPECT_FALSE(archive::testing::store_has("p2-second", path));
}

TEST(ArchiveStore, AFailedOpenLeavesNothingAndPasswordsAreRememberedOnSuccess) {
  TempDir t;
  write_file(t / "src/IM1", dicom_like(2000, 1));
  // `-hp` encrypts the rar headers too, so even listing needs the password.
  ASSERT_EQ(run({"rar", "a", "-idq", "-hpsecret", "../hp.rar", "IM1"}, t / "src"), 0);
  std::string path = t / "hp.rar";
  EXPECT_EQ(failure(open_archive_job("main", path, std::nullopt, 0)), "ZIP_PASSWORD");
  EXPECT_FALSE(archive::testing::store_has("main", path));
  // Closing a key that the failed open never stored is done here before the next open, without a
  // check.
  archive::close_archive("main", path);
  EXPECT_EQ(failure(open_archive_job("main", path, "wrong", 0)), "ZIP_WRONG_PASSWORD");
  // A wrong password is not remembered.
  EXPECT_FALSE(archive::remembered_password(path));
  ASSERT_TRUE(open_archive_job("main", path, "secret", 0));
  EXPECT_EQ(archive::remembered_password(path), "secret");
  // Another window, no password: the remembered one serves.
  auto r = open_archive_job("second", path, std::nullopt, 0);
  ASSERT_TRUE(r) << failure(r);
  EXPECT_EQ(bytes(take_archive_entry("second", path, 0)), dicom_like(2000, 1));
  // A wrong password given later fails and leaves the remembered one.
  EXPECT_EQ(failure(open_archive_job("second", path, "other", 0)), "ZIP_WRONG_PASSWORD");
  EXPECT_EQ(archive::remembered_password(path), "secret");
  archive::forget_window_archives("main");
  archive::forget_window_archives("second");
}

TEST(ArchiveStore, ConcurrentOpensOfOnePathUnpackOnce) {
  TempDir t;
  std::string path = make_tar(t, "shared.tar", 3);
  Gate gate;
  // The first open stops at "unpacking" until it is released, which gives the second open time to
  // arrive.
  gate.hold("unpacking");
  auto first = std::async(std::launch::async, [&] { return open_archive_job("main", path, std::nullopt, 0); });
  gate.wait_seen("unpacking", 1);
  auto second = std::async(std::launch::async, [&] { return open_archive_job("p3", path, std::nullopt, 0); });
  // The second call holds the same slot before the first lets it go.
  gate.wait_seen("waiting", 2);
  gate.release("unpacking");
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // A single pass through "unpacking" shows the two opens shared one unpack and got equal
  // listings.
  EXPECT_EQ(gate.count("unpacking"), 1);
  EXPECT_EQ(bytes(take_archive_entry("main", path, 2)), dicom_like(1002, 2));
  // Each window gets its own takeable copy of entry 2 from the shared unpack.
  EXPECT_EQ(bytes(take_archive_entry("p3", path, 2)), dicom_like(1002, 2));
  // A later call reads afresh.
  ASSERT_TRUE(open_archive_job("p3", path, std::nullopt, 0));
  // Once no open is in flight nothing is cached, so this open unpacks again and the count becomes
  // 2.
  EXPECT_EQ(gate.count("unpacking"), 2);
  archive::forget_window_archives("main");
  archive::forget_window_archives("p3");
}

TEST(ArchiveStore, ClosingDuringUnpackingWins) {
  TempDir t;
  std::string path = make_tar(t, "closing.tar", 2);
  Gate gate;
  // This holds the open after it has unpacked but before it stores its result, so the close lands
  // in that gap.
  gate.hold("unpacked");
  auto open = std::async(std::launch::async, [&] { return open_archive_job("main", path, std::nullopt, 0); });
  gate.wait_seen("unpacked", 1);
  archive::close_archive("main", path);
  gate.release("unpacked");
  // The close wins: the open answers kGone, and the unpacked data is not stored.
  EXPECT_EQ(failure(open.get()), kGone);
  EXPECT_FALSE(archive::testing::store_has("main", path));
}

TEST(ArchiveStore, ANewerOpenOfTheSameKeyTakesItOverAndSharesTheUnpacking) {
  TempDir t;
  std::string path = make_tar(t, "twice.tar", 2);
  Gate gate;
  gate.hold("unpacking");
  auto older = std::async(std::launch::async, [&] { return open_archive_job("main", path, std::nullopt, 0); });
  gate.wait_seen("unpacking", 1);
  auto newer = std::async(std::launch::async, [&] { return open_archive_job("main", path, std::nullopt, 0); });
  gate.wait_seen("waiting", 2);
  gate.release("unpacking");
  // The newer open of the same window and path takes the slot over. The older one answers kGone,
  // and the newer one gets the full listing from the single shared unpack.
  EXPECT_EQ(failure(older.get()), kGone);
  auto r = newer.get();
  ASSERT_TRUE(r) << failure(r);
  EXPECT_EQ(r->dump(), R"({"files":[[0,"IM0"],[1,"IM1"]],"truncated":false})");
  EXPECT_EQ(gate.count("unpacking"), 1);
  archive::close_archive("main", path);
}

TEST(ArchiveStore, ACachedListingServesOnlyWhenItCoversTheBudget) {
  TempDir t;
  std::string path = make_tar(t, "budget.tar", 4);
  Gate gate;
  gate.hold("unpacking");
  // The first reads with a budget of 2 (truncated); the waiting one needs 4.
  auto small = std::async(std::launch::async, [&] { return open_archive_job("main", path, std::nullopt, 19998); });
  gate.wait_seen("unpacking", 1);
  auto large = std::async(std::launch::async, [&] { return open_archive_job("second", path, std::nullopt, 0); });
  gate.wait_seen("waiting", 2);
  gate.release("unpacking");
  ASSERT_TRUE(small.get());
  auto r = large.get();
  ASSERT_TRUE(r) << failure(r);
  EXPECT_EQ((*r)["files"].size(), 4u);
  // The truncated listing cannot serve the unlimited request, so the waiting call unpacks again:
  // two passes.
  EXPECT_EQ(gate.count("unpacking"), 2);
  archive::forget_window_archives("main");
  archive::forget_window_archives("second");
}

TEST(ArchiveStore, AnEntryTooLargeToKeepAnswersItsText) {
  // 512 MiB + 1 of zeros in a tgz of well under a megabyte.
  TempDir t;
  // 512 MiB is 536870912 bytes, so this size is one byte over it.
  const std::size_t size = 536870913;
  ByteVec head = dicom_like(1000, 1);
  // The script copies the first 1000 bytes of the DICOM-like head and then appends `size - 1000`
  // zero bytes, so `big` has exactly `size` bytes. gzip shrinks the zeros and the source is
  // removed.
  std::string script = "head -c 1000 IM > big && head -c " + std::to_string(size - 1000) +
                       " /dev/zero >> big && tar -cf - big | gzip -1 > big.tgz && rm big";
  write_file(t / "IM", head);
  ASSERT_EQ(run({"sh", "-c", script}, t.path()), 0);
  auto r = invoke("archive_open", {{"path", t / "big.tgz"}, {"listed", 0u}});
  // The oversized entry is still listed under its name.
  EXPECT_EQ(answer_json(r).dump(), R"({"files":[[0,"big"]],"truncated":false})");
  // The first take answers the too-large text. The take still uses the entry up, so the second
  // take gets kNotKept.
  EXPECT_EQ(failure_text(invoke("archive_entry", {{"path", t / "big.tgz"}, {"index", 0u}})),
            "ไฟล์ใน big.tgz ใหญ่เกินไป");
  EXPECT_EQ(failure_text(invoke("archive_entry", {{"path", t / "big.tgz"}, {"index", 0u}})), kNotKept);
  EXPECT_EQ(answer_json(invoke("archive_close", {{"path", t / "big.tgz"}})), Json(nullptr));
}

TEST(ArchiveStore, ThroughTheDispatcher) {
  TempDir t;
  std::string path = make_tar(t, "cmd.tar", 1);
  EXPECT_EQ(answer_json(invoke("archive_open", {{"path", path}, {"password", nullptr}, {"listed", 0u}}, "p5")).dump(),
            R"({"files":[[0,"IM0"]],"truncated":false})");
  EXPECT_EQ(answer_bytes(invoke("archive_entry", {{"path", path}, {"index", 0u}}, "p5")), dicom_like(1000, 0));
  EXPECT_EQ(answer_json(invoke("archive_close", {{"path", path}}, "p5")), Json(nullptr));
  // A second close of the same path also answers null.
  EXPECT_EQ(answer_json(invoke("archive_close", {{"path", path}}, "p5")), Json(nullptr));
  EXPECT_EQ(failure_text(invoke("archive_open", {{"path", t / "none.tar"}, {"listed", 0u}})),
            "เปิดไฟล์ none.tar ไม่ได้: No such file or directory");
  EXPECT_EQ(failure_text(invoke("archive_open", {{"path", path}})),
            "invalid args `listed` for command `archive_open`: command archive_open missing required key listed");
  EXPECT_EQ(failure_text(invoke("archive_entry", {{"path", path}, {"index", "0"}})),
            "invalid args `index` for command `archive_entry`: invalid type: string \"0\", expected usize");
  EXPECT_EQ(failure_text(invoke("archive_close", Json::object())),
            "invalid args `path` for command `archive_close`: command archive_close missing required key path");
  // Passing no window to `invoke` makes both commands fail with the same text before they do any
  // work.
  EXPECT_EQ(failure_text(invoke("archive_open", {{"path", path}, {"listed", 0u}}, std::nullopt)),
            "the calling webview is not in a window");
  EXPECT_EQ(failure_text(invoke("archive_close", {{"path", path}}, std::nullopt)),
            "the calling webview is not in a window");
}

}  // namespace
}  // namespace clv::testing
