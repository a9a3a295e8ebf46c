#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "archive_fixtures.h"

namespace clv::testing {
namespace {

using archive::ArchiveListing;
using archive::ArchiveReadOptions;
using archive::read_archive;
namespace fs = std::filesystem;

ByteVec gzip_bytes(const ByteVec& in, int level = 6) { return deflate_bytes(in, 15 + 16, level); }

// One tar header block (old style unless `ustar`), checksum filled in.
ByteVec tar_header(const std::string& name, std::uint64_t size, char type = '0', bool ustar = true) {
  ByteVec h(512, 0);
  std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  std::snprintf(reinterpret_cast<char*>(h.data() + 100), 8, "%07o", 0644);
  std::snprintf(reinterpret_cast<char*>(h.data() + 124), 12, "%011llo", static_cast<unsigned long long>(size));
  h[156] = static_cast<std::uint8_t>(type);
  if (ustar) std::memcpy(h.data() + 257, "ustar\0" "00", 8);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (auto b : h) sum += b;
  // Six octal digits, a NUL and a space: the classic form.
  std::snprintf(reinterpret_cast<char*>(h.data() + 148), 8, "%06o", sum);
  h[155] = ' ';
  return h;
}

void append_entry(ByteVec& tar, const std::string& name, const ByteVec& data, char type = '0', bool ustar = true) {
  ByteVec h = tar_header(name, data.size(), type, ustar);
  tar.insert(tar.end(), h.begin(), h.end());
  tar.insert(tar.end(), data.begin(), data.end());
  tar.resize(tar.size() + (512 - data.size() % 512) % 512, 0);
}

void finish(ByteVec& tar) { tar.resize(tar.size() + 1024, 0); }

TEST(Tar, ToolMadeArchivesReadBackExactly) {
  TempDir t;
  ByteVec a = real_dicom(t.path(), "HN77"), b = dicom_like(200000, 2), c = dicom_like(132, 3);
  std::string long_dir(120, 'd');
  write_file(t / "src/a/IM1", a);
  write_file(t / ("src/" + long_dir + "/IM2"), b);
  write_file(t / "src/c/IM3", c);
  write_file(t / "src/c/small", dicom_like(100, 4));  // too short for the keep test
  write_file(t / "src/c/.hidden", dicom_like(500, 5));
  write_file(t / "src/c/notes.txt", random_bytes(3000, 6));
  fs::create_symlink("IM3", t / "src/c/link.dcm");
  for (std::string format : {"gnu", "posix", "ustar", "v7"}) {
    SCOPED_TRACE(format);
    std::vector<std::string> members = {"a", "c"};
    if (format != "ustar" && format != "v7") members.push_back(long_dir);
    std::vector<std::string> cmd = {"tar", "--format=" + format, "-cf", "../x.tar"};
    cmd.insert(cmd.end(), members.begin(), members.end());
    ASSERT_EQ(run(cmd, t / "src"), 0);
    ASSERT_EQ(run({"sh", "-c", "gzip -c x.tar > x.tgz && gzip -c x.tar > x.tar.gz"}, t.path()), 0);
    for (std::string file : {"x.tar", "x.tgz", "x.tar.gz"}) {
      SCOPED_TRACE(file);
      auto r = read_archive(t / file, std::nullopt, options());
      ASSERT_TRUE(r) << text_of(r);
      std::map<std::string, ByteVec> got;
      for (std::size_t i = 0; i < r->entries.size(); ++i) got[r->entries[i].name] = entry_bytes(*r, i);
      std::map<std::string, ByteVec> want = {{"IM1", a}, {"IM3", c}};
      if (members.size() == 3) want["IM2"] = b;
      EXPECT_EQ(got, want);
    }
  }
}

TEST(Tar, SingleGzipFiles) {
  TempDir t;
  ByteVec small = dicom_like(200, 1);  // under 512 bytes unpacked
  write_file(t / "study.dcm.gz", gzip_bytes(small));
  auto r = read_archive(t / "study.dcm.gz", std::nullopt, options());
  ASSERT_TRUE(r) << text_of(r);
  ASSERT_EQ(names(*r), std::vector<std::string>{"study.dcm.gz"});
  EXPECT_EQ(entry_bytes(*r, 0), small);

  ByteVec first = dicom_like(70000, 2), second = random_bytes(5000, 3);
  ByteVec two = gzip_bytes(first);
  ByteVec more = gzip_bytes(second);
  two.insert(two.end(), more.begin(), more.end());
  write_file(t / "two.gz", two);
  r = read_archive(t / "two.gz", std::nullopt, options());
  ASSERT_TRUE(r) << text_of(r);
  ByteVec joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(entry_bytes(*r, 0), joined);

  write_file(t / "text.gz", gzip_bytes(random_bytes(3000, 4)));
  r = read_archive(t / "text.gz", std::nullopt, options());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->entries.empty());
  EXPECT_FALSE(r->truncated);

  r = read_archive(t / "study.dcm.gz", std::nullopt, options(0));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->entries.empty());
  EXPECT_TRUE(r->truncated);
}

TEST(Tar, ATarSplitOverTwoGzipMembers) {
  TempDir t;
  ByteVec tar;
  append_entry(tar, "IM1", dicom_like(3000, 1));
  append_entry(tar, "IM2", dicom_like(4000, 2));
  finish(tar);
  ByteVec front(tar.begin(), tar.begin() + 2000), back(tar.begin() + 2000, tar.end());
  ByteVec gz = gzip_bytes(front), rest = gzip_bytes(back);
  gz.insert(gz.end(), rest.begin(), rest.end());
  write_file(t / "split.tgz", gz);
  auto r = read_archive(t / "split.tgz", std::nullopt, options());
  ASSERT_TRUE(r) << text_of(r);
  EXPECT_EQ(names(*r), (std::vector<std::string>{"IM1", "IM2"}));
  EXPECT_EQ(entry_bytes(*r, 1), dicom_like(4000, 2));
}

TEST(Tar, HeaderRecognitionAndEntryKinds) {
  TempDir t;
  ByteVec old_style;
  append_entry(old_style, "dir/IM1", dicom_like(600, 1), '0', false);
  append_entry(old_style, "dir/", {}, '5', false);
  append_entry(old_style, "IM.dcm", {}, '2', false);
  append_entry(old_style, "fifo.dcm", {}, '6', false);
  append_entry(old_style, "IM2", dicom_like(600, 2), '\0', false);
  append_entry(old_style, "cont.dcm", dicom_like(600, 3), '7', false);
  finish(old_style);
  write_file(t / "old.tar", old_style);
  auto r = read_archive(t / "old.tar", std::nullopt, options());
  ASSERT_TRUE(r) << text_of(r);
  EXPECT_EQ(names(*r), (std::vector<std::string>{"IM1", "IM2"}));

  const std::string not_archive = " ไม่ใช่ไฟล์ RAR, tar หรือ gzip ที่เปิดได้";
  ByteVec blank = tar_header("IM1", 600, '0', false);
  std::memset(blank.data() + 148, ' ', 8);  // a checksum of spaces never holds
  blank.resize(2048, 0);
  write_file(t / "blank.tar", blank);
  EXPECT_EQ(text_of(read_archive(t / "blank.tar", std::nullopt, options())), "blank.tar" + not_archive);
  ByteVec nul_first = tar_header("IM1", 600);
  nul_first[0] = 0;
  nul_first.resize(2048, 0);
  write_file(t / "nul.tar", nul_first);
  EXPECT_EQ(text_of(read_archive(t / "nul.tar", std::nullopt, options())), "nul.tar" + not_archive);
  write_file(t / "tiny", random_bytes(300, 1));
  EXPECT_EQ(text_of(read_archive(t / "tiny", std::nullopt, options())), "tiny" + not_archive);
  ByteVec bad_sum = tar_header("IM1", 600);
  bad_sum[0] = 'J';  // ustar magic, checksum now wrong
  bad_sum.resize(2048, 0);
  write_file(t / "badsum.tar", bad_sum);
  EXPECT_EQ(text_of(read_archive(t / "badsum.tar", std::nullopt, options())),
            "อ่านไฟล์ badsum.tar ไม่ได้: tar header checksum mismatch");
}

TEST(Tar, DamageAndTruncation) {
  TempDir t;
  ByteVec tar;
  append_entry(tar, "IM1", dicom_like(30000, 1));
  finish(tar);
  ByteVec cut(tar.begin(), tar.begin() + 10000);
  write_file(t / "cut.tar", cut);
  EXPECT_EQ(text_of(read_archive(t / "cut.tar", std::nullopt, options())),
            "อ่านไฟล์ cut.tar ไม่ได้: unexpected end of tar archive");
  ByteVec gz = gzip_bytes(tar);
  write_file(t / "cut.tgz", ByteVec(gz.begin(), gz.begin() + static_cast<long>(gz.size() / 2)));
  EXPECT_EQ(text_of(read_archive(t / "cut.tgz", std::nullopt, options())),
            "อ่านไฟล์ cut.tgz ไม่ได้: unexpected end of gzip data");
  // A gzip member that ends before the end marker is checked whole.
  ByteVec front = gzip_bytes(ByteVec(tar.begin(), tar.begin() + 20000));
  ByteVec back = gzip_bytes(ByteVec(tar.begin() + 20000, tar.end()));
  front[front.size() - 6] ^= 0xFF;  // its stored CRC-32
  front.insert(front.end(), back.begin(), back.end());
  write_file(t / "crc.tgz", front);
  EXPECT_EQ(text_of(read_archive(t / "crc.tgz", std::nullopt, options())),
            "อ่านไฟล์ crc.tgz ไม่ได้: incorrect data check");
  // A header that claims 512 MiB over a few bytes: the read fails and no
  // buffer of the claimed size is made first.
  ByteVec claim = tar_header("IM1", 536870912);
  ByteVec start = dicom_like(1000, 2);
  claim.insert(claim.end(), start.begin(), start.end());
  write_file(t / "claim.tar", claim);
  EXPECT_EQ(text_of(read_archive(t / "claim.tar", std::nullopt, options())),
            "อ่านไฟล์ claim.tar ไม่ได้: unexpected end of tar archive");
}

// The names GNU tar lists in `file` (its exit status aside: it reports what
// follows the end marker, but lists all the same).
std::vector<std::string> gnu_tar_lists(const std::string& file) {
  std::vector<std::string> out;
  FILE* p = ::popen(("tar -tf '" + file + "' 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string name(line);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    out.push_back(name);
  }
  ::pclose(p);
  return out;
}

// The end marker ends the archive, as GNU tar reads it: bytes after it (after
// a plain tar, inside the gzip data, after the gzip member) and a gzip trailer
// cut short lose nothing that GNU tar lists. (A damaged trailer fails: see
// archive_invoke_test.)
TEST(Tar, TheEndMarkerEndsTheArchive) {
  TempDir t;
  ByteVec a = dicom_like(3000, 1), b = dicom_like(70000, 2);
  write_file(t / "src/IM1", a);
  write_file(t / "src/IM2", b);
  ASSERT_EQ(run({"tar", "-cf", "../x.tar", "IM1", "IM2"}, t / "src"), 0);
  ASSERT_EQ(run({"sh", "-c", "gzip -c x.tar > x.tgz"}, t.path()), 0);
  const ByteVec tar = read_file(t / "x.tar"), tgz = read_file(t / "x.tgz"), junk = random_bytes(3000, 7);
  auto joined = [](ByteVec x, const ByteVec& y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
  };
  const std::pair<std::string, ByteVec> cases[] = {
      {"after.tar", joined(tar, junk)},
      {"inside.tgz", gzip_bytes(joined(tar, junk))},
      {"after.tgz", joined(tgz, junk)},
      {"no-length.tgz", ByteVec(tgz.begin(), tgz.end() - 4)},
      {"no-trailer.tgz", ByteVec(tgz.begin(), tgz.end() - 8)},
  };
  for (const auto& [file, bytes] : cases) {
    SCOPED_TRACE(file);
    write_file(t / file, bytes);
    ASSERT_EQ(gnu_tar_lists(t / file), (std::vector<std::string>{"IM1", "IM2"}));
    auto r = read_archive(t / file, std::nullopt, options());
    EXPECT_TRUE(r) << text_of(r);
    if (!r) continue;
    ASSERT_EQ(names(*r), (std::vector<std::string>{"IM1", "IM2"}));
    EXPECT_EQ(entry_bytes(*r, 0), a);
    EXPECT_EQ(entry_bytes(*r, 1), b);
  }
}

TEST(Tar, UnpackedSizeLimits) {
  TempDir t;
  ByteVec tar;
  append_entry(tar, "IM1", dicom_like(1000, 1));
  append_entry(tar, "zeros.bin", ByteVec(100000, 0));  // not DICOM: still counted
  finish(tar);
  write_file(t / "x.tgz", gzip_bytes(tar));
  auto o = options();
  o.max_total_size = tar.size();  // exactly the stream: the gzip data is read to its end
  auto r = read_archive(t / "x.tgz", std::nullopt, o);
  ASSERT_TRUE(r) << text_of(r);
  EXPECT_EQ(names(*r), std::vector<std::string>{"IM1"});
  o.max_total_size = tar.size() - 1;
  EXPECT_EQ(text_of(read_archive(t / "x.tgz", std::nullopt, o)), "x.tgz ใหญ่เกินไป: ข้อมูลข้างในเกิน 0 MB");

  // An entry above the entry limit is listed with its text, and reading goes on.
  o = options();
  o.max_entry_size = 1000;
  ByteVec two;
  append_entry(two, "big", dicom_like(1001, 2));
  append_entry(two, "ok", dicom_like(1000, 3));
  finish(two);
  write_file(t / "two.tar", two);
  r = read_archive(t / "two.tar", std::nullopt, o);
  ASSERT_TRUE(r) << text_of(r);
  ASSERT_EQ(names(*r), (std::vector<std::string>{"big", "ok"}));
  EXPECT_EQ(r->entries[0].error, "ไฟล์ใน two.tar ใหญ่เกินไป");
  EXPECT_EQ(entry_bytes(*r, 1), dicom_like(1000, 3));

  // A single gzip file: exactly the entry limit passes, one byte more fails.
  write_file(t / "at.gz", gzip_bytes(dicom_like(1000, 4)));
  write_file(t / "over.gz", gzip_bytes(dicom_like(1001, 5)));
  EXPECT_TRUE(read_archive(t / "at.gz", std::nullopt, o));
  EXPECT_EQ(text_of(read_archive(t / "over.gz", std::nullopt, o)), "over.gz ใหญ่เกินไป: ข้อมูลข้างในเกิน 0 MB");
}

TEST(Tar, ABombStopsAtTheRealFourGigabyteLimit) {
  // One DICOM entry, then a 4 GiB entry of zeros: concatenated gzip members
  // of 16 MiB each keep the file at a few MB and quick to make. The stream
  // passes 4 GiB with its headers; the reader must stop there.
  TempDir t;
  ByteVec tar;
  append_entry(tar, "IM1", dicom_like(1000, 1));
  ByteVec h = tar_header("pad.bin", 4294967296ull);
  tar.insert(tar.end(), h.begin(), h.end());
  ByteVec gz = gzip_bytes(tar);
  ByteVec zeros = gzip_bytes(ByteVec(1 << 24, 0), 1);
  for (int i = 0; i < 256; ++i) gz.insert(gz.end(), zeros.begin(), zeros.end());
  ByteVec end = gzip_bytes(ByteVec(1024, 0));
  gz.insert(gz.end(), end.begin(), end.end());
  write_file(t / "bomb.tgz", gz);
  EXPECT_EQ(text_of(read_archive(t / "bomb.tgz", std::nullopt, options())),
            "bomb.tgz ใหญ่เกินไป: ข้อมูลข้างในเกิน 4 GB");
}

}  // namespace
}  // namespace clv::testing
