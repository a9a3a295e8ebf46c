// Tar and gzip archives made by the tools at test time, changed byte by byte,
// read by the real program (calvora-invoke) through archive_open and
// archive_entry: what it lists, what it hands over, and what reading costs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixtures.h"

namespace clv::testing {
namespace {

constexpr long kMiBInKiB = 1024;

struct Run {
  int status = -1;
  std::string out;
  long peak_kib = 0;  // the program's peak resident size
};

// One run of the program over a script of calls (one call a line).
Run run_script(const TempDir& t, const std::string& script) {
  const std::string script_path = t / "script", out_path = t / "answers";
  write_text(script_path, script);
  std::vector<std::string> argv = {CALVORA_INVOKE, "--script", script_path};
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Run r;
  pid_t pid = -1;
  if (posix_spawn(&pid, raw[0], &fa, nullptr, raw.data(), environ) == 0) {
    int st = 0;
    rusage usage{};
    ::wait4(pid, &st, 0, &usage);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.peak_kib = usage.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  r.out = text.str();
  return r;
}

std::string open_call(const std::string& path) { return "archive_open {\"path\": \"" + path + "\", \"listed\": 0}\n"; }
std::string entry_call(const std::string& path, int index, const std::string& out) {
  return "--out " + out + " archive_entry {\"path\": \"" + path + "\", \"index\": " + std::to_string(index) + "}\n";
}

int shell(const std::string& command, const std::string& cwd) { return run({"sh", "-c", command}, cwd); }

ByteVec joined(ByteVec a, const ByteVec& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The gzip checks of tar.gz files: every member's CRC-32 and length that the
// file holds is checked, to the last trailer, and a damaged one fails the
// listing; a file cut short keeps the entries that were whole before the cut.
TEST(ArchiveThroughTheProgram, GzipTrailersAreCheckedAndACutKeepsWholeEntries) {
  TempDir t;
  const ByteVec im1 = dicom_like(3000, 1), im2 = dicom_like(70000, 2);
  write_file(t / "src/IM1", im1);
  write_file(t / "src/IM2", im2);
  ASSERT_EQ(run({"tar", "-cf", "../x.tar", "IM1", "IM2"}, t / "src"), 0);
  ASSERT_EQ(shell("gzip -c x.tar > x.tgz", t.path()), 0);
  // Level 0 (stored blocks, which no decoding error can catch) from Python's writer.
  ASSERT_EQ(shell("python3 -c 'import gzip,sys; sys.stdout.buffer.write(gzip.compress(open(\"x.tar\",\"rb\").read(), 0))'"
                  " > stored.tgz",
                  t.path()),
            0);
  // Two members: the first holds IM1 whole (its header and its data padded to 3072 bytes).
  ASSERT_EQ(shell("head -c 3584 x.tar | gzip -c > front.gz && tail -c +3585 x.tar | gzip -c > back.gz", t.path()), 0);
  const ByteVec tgz = read_file(t / "x.tgz"), front = read_file(t / "front.gz"), back = read_file(t / "back.gz");

  ByteVec stored = read_file(t / "stored.tgz");
  auto at = std::search(stored.begin(), stored.end(), im2.begin() + 40000, im2.begin() + 40032);
  ASSERT_NE(at, stored.end());
  *at ^= 0x01;  // one byte of IM2
  ByteVec crc = tgz, length = tgz;
  crc[crc.size() - 6] ^= 0xFF;        // the stored CRC-32
  length[length.size() - 2] ^= 0x01;  // the stored length
  const ByteVec two = joined(front, back);
  const ByteVec cut_second(two.begin(), two.begin() + static_cast<long>(front.size() + back.size() / 2));
  ByteVec damaged_then_cut = two;
  damaged_then_cut[front.size() - 6] ^= 0xFF;
  damaged_then_cut.resize(front.size() + back.size() / 2);

  struct Case {
    std::string file;
    ByteVec bytes;
    bool damaged;                     // gzip -t refuses it
    std::string answer;               // archive_open's, or the failure
    std::vector<ByteVec> entries;     // what archive_entry hands over
  };
  const std::string both = "{\"files\":[[0,\"IM1\"],[1,\"IM2\"]],\"truncated\":false}\n";
  const std::string first = "{\"files\":[[0,\"IM1\"]],\"truncated\":false}\n";
  const std::vector<Case> cases = {
      {"whole.tgz", tgz, false, both, {im1, im2}},
      {"stored.tgz", stored, true, "อ่านไฟล์ stored.tgz ไม่ได้: incorrect data check\n", {}},
      {"crc.tgz", crc, true, "อ่านไฟล์ crc.tgz ไม่ได้: incorrect data check\n", {}},
      {"length.tgz", length, true, "อ่านไฟล์ length.tgz ไม่ได้: incorrect data check\n", {}},
      // Cut inside the second member: IM1 came whole in the first.
      {"cut-second.tgz", cut_second, false, first, {im1}},
      // Cut before any entry was whole: nothing to keep.
      {"cut-first.tgz", ByteVec(front.begin(), front.begin() + static_cast<long>(front.size() / 2)), false,
       "อ่านไฟล์ cut-first.tgz ไม่ได้: unexpected end of gzip data\n", {}},
      // Damage before the cut still fails.
      {"damaged-then-cut.tgz", damaged_then_cut, true, "อ่านไฟล์ damaged-then-cut.tgz ไม่ได้: incorrect data check\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = t / c.file;
    write_file(path, c.bytes);
    if (c.damaged) EXPECT_NE(std::system(("gzip -t '" + path + "' 2>/dev/null").c_str()), 0) << "gzip -t takes it";
    std::string script = open_call(path);
    for (std::size_t i = 0; i < c.entries.size(); ++i) script += entry_call(path, int(i), t / ("got" + std::to_string(i)));
    auto r = run_script(t, script);
    EXPECT_EQ(r.out, c.answer);
    EXPECT_EQ(r.status, c.entries.empty() ? 1 : 0);
    for (std::size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(read_file(t / ("got" + std::to_string(i))), c.entries[i]);
  }
}

// A single gzip file read to the entry limit (512 MiB) costs the limit once:
// the buffer grows in place, never beside a copy of itself. Exactly the
// limit is listed and handed over; one byte more is refused.
TEST(ArchiveThroughTheProgram, ASingleGzipAtTheEntryLimitIsHeldOnce) {
  TempDir t;
  constexpr long kLimitKiB = 512 * kMiBInKiB;
  // Beside the entry: the program itself, the decoder's buffers, the answer on its way out.
  constexpr long kOverheadKiB = 64 * kMiBInKiB;
  ASSERT_EQ(shell("{ head -c 128 /dev/zero; printf DICM; head -c $((536870912 - 132)) /dev/zero; } | gzip -1 > at.dcm.gz"
                  " && printf x | gzip -c > one.gz && cat at.dcm.gz one.gz > over.dcm.gz",
                  t.path()),
            0);
  const long idle = run_script(t, "take_opened\n").peak_kib;

  auto at = run_script(t, open_call(t / "at.dcm.gz") + entry_call(t / "at.dcm.gz", 0, "/dev/null"));
  EXPECT_EQ(at.status, 0) << at.out;
  EXPECT_EQ(at.out, "{\"files\":[[0,\"at.dcm.gz\"]],\"truncated\":false}\n");
  EXPECT_LT(at.peak_kib - idle, kLimitKiB + kOverheadKiB) << "peak " << at.peak_kib << " KiB, idle " << idle << " KiB";

  auto over = run_script(t, open_call(t / "over.dcm.gz"));
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.out, "over.dcm.gz ใหญ่เกินไป: ข้อมูลข้างในเกิน 512 MB\n");
  EXPECT_LT(over.peak_kib - idle, kLimitKiB + kOverheadKiB) << "peak " << over.peak_kib << " KiB, idle " << idle << " KiB";
}

}  // namespace
}  // namespace clv::testing
