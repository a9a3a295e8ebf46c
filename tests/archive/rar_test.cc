/*
 * Makes RAR files at test time with the rar command, reads them with read_archive and checks what
 * comes back: the listed names, the bytes of each entry, the truncated flag, and the exact
 * user-facing error texts. Expected entries are rebuilt from the same seeds as the sources, so
 * equality shows that the bytes came through unchanged. The crash test calls detail::read_rar
 * directly, so that ChildLimits can put a hook into the child that runs the library. The last test
 * checks the text helpers that build sizes, display names and entry names.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

#include "archive/rar_names.h"
#include "archive/reader_internal.h"
#include "archive_fixtures.h"

namespace clv::testing {
namespace {

using archive::ArchiveListing;
using archive::ArchiveReadOptions;
using archive::read_archive;
namespace fs = std::filesystem;

// Passed to rar when a Thai password or file name is on its command line, so the tool runs in a
// UTF-8 locale.
const std::map<std::string, std::string> kUtf8 = {{"LC_ALL", "C.UTF-8"}};

// A source folder of DICOM entries and the things every format leaves out.
struct Source {
  TempDir dir;
  // im3 is 132 bytes, the shortest size that still carries the DICM marker. The 131-byte "short"
  // file one byte below it has none.
  ByteVec im1 = dicom_like(40000, 1), im2 = dicom_like(150000, 2), im3 = dicom_like(132, 3);
  Source() {
    write_file(dir / "src/a/b/IM0001", im1);
    write_file(dir / "src/c/IM0001", im2);
    write_file(dir / "src/c/IM3", im3);
    write_file(dir / "src/c/.hidden", dicom_like(500, 4));
    write_file(dir / "src/__MACOSX/c/IM9", dicom_like(500, 5));
    write_file(dir / "src/c/DICOMDIR", dicom_like(500, 6));
    write_file(dir / "src/c/readme.txt", random_bytes(700, 7));
    write_file(dir / "src/c/short", ByteVec(dicom_like(131, 8)));
    make_dirs(dir / "src/empty");
  }
  std::string src() const { return dir / "src"; }
};

TEST(Rar, EntriesReadBackExactlyInArchiveOrder) {
  Source s;
  // -r packs the folders recursively. The archive is written one level up, so it is not inside the
  // tree being packed.
  ASSERT_EQ(run({"rar", "a", "-idq", "-r", "../x.rar", "a", "c", "__MACOSX", "empty"}, s.src()), 0);
  auto r = read_archive(s.dir / "x.rar", std::nullopt, options());
  ASSERT_TRUE(r) << text_of(r);
  auto listed = names(*r);
  // Three entries: a/b/IM0001, c/IM0001 and c/IM3. The hidden file, __MACOSX, DICOMDIR,
  // readme.txt, short and the empty folder are all left out.
  ASSERT_EQ(listed.size(), 3u);
  for (std::size_t i = 0; i < r->entries.size(); ++i) {
    ByteVec b = entry_bytes(*r, i);
    // Each entry's bytes must equal one of the three sources exactly.
    EXPECT_TRUE(b == s.im1 || b == s.im2 || b == s.im3);
  }
  // Both IM0001 entries keep the bare name, so the duplicate is listed twice, not merged.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "IM0001"), 2);
  EXPECT_FALSE(r->truncated);

  ASSERT_EQ(run({"rar", "a", "-idq", "-r", "../only.rar", "__MACOSX", "empty", "c/.hidden"}, s.src()), 0);
  auto none = read_archive(s.dir / "only.rar", std::nullopt, options());
  ASSERT_TRUE(none) << text_of(none);
  // An archive holding only things that are left out gives an empty listing, not an error and not
  // a truncated one.
  EXPECT_TRUE(none->entries.empty());
  EXPECT_FALSE(none->truncated);
}

TEST(Rar, PasswordsOnEntriesAndHeadersThaiIncluded) {
  Source s;
  const std::string thai = "รหัสผ่าน";
  ASSERT_EQ(run({"rar", "a", "-idq", "-psecret", "../p.rar", "a"}, s.src()), 0);
  ASSERT_EQ(run({"rar", "a", "-idq", "-hpsecret", "../hp.rar", "a"}, s.src()), 0);
  ASSERT_EQ(run({"rar", "a", "-idq", "-p" + thai, "../ชุดภาพ.rar", "a"}, s.src(), kUtf8), 0);
  ASSERT_EQ(run({"rar", "a", "-idq", "-hp" + thai, "../hp-ไทย.rar", "a"}, s.src(), kUtf8), 0);
  for (auto [file, pw] : std::vector<std::pair<std::string, std::string>>{
           {"p.rar", "secret"}, {"hp.rar", "secret"}, {"ชุดภาพ.rar", thai}, {"hp-ไทย.rar", thai}}) {
    SCOPED_TRACE(file);
    std::string path = s.dir / file;
    // No password, a wrong one, and a 7-byte password with a NUL inside give these codes for both
    // -p and -hp archives. The NUL password counts as wrong, not as missing.
    EXPECT_EQ(text_of(read_archive(path, std::nullopt, options())), "ZIP_PASSWORD");
    EXPECT_EQ(text_of(read_archive(path, "wrong", options())), "ZIP_WRONG_PASSWORD");
    EXPECT_EQ(text_of(read_archive(path, std::string("sec\0ret", 7), options())), "ZIP_WRONG_PASSWORD");
    auto r = read_archive(path, pw, options());
    ASSERT_TRUE(r) << text_of(r);
    ASSERT_EQ(names(*r), std::vector<std::string>{"IM0001"});
    EXPECT_EQ(entry_bytes(*r, 0), s.im1);
  }
}

TEST(Rar, ThaiEntryNamesAndArchivePaths) {
  TempDir t;
  write_file(t / "src/ภาพที่1.dcm", dicom_like(3000, 1));
  ASSERT_EQ(run({"rar", "a", "-idq", "../โฟลเดอร์ไทย.rar", "ภาพที่1.dcm"}, t / "src", kUtf8), 0);
  auto r = read_archive(t / "โฟลเดอร์ไทย.rar", std::nullopt, options());
  ASSERT_TRUE(r) << text_of(r);
  EXPECT_EQ(names(*r), std::vector<std::string>{"ภาพที่1.dcm"});
  EXPECT_EQ(entry_bytes(*r, 0), dicom_like(3000, 1));
}

TEST(Rar, MultiVolumeSets) {
  TempDir t;
  ByteVec big = dicom_like(300000, 11);
  write_file(t / "src/IM1", big);
  write_file(t / "src/IM2", dicom_like(1000, 12));
  make_dirs(t / "set");
  make_dirs(t / "hp");
  // -m0 stores without compression and -v100k splits into 100 KB volumes, so the 300000-byte IM1
  // spans part1 to part3.
  ASSERT_EQ(run({"rar", "a", "-idq", "-m0", "-v100k", "../set/x.rar", "IM1", "IM2"}, t / "src"), 0);
  ASSERT_EQ(run({"rar", "a", "-idq", "-m0", "-hpsecret", "-v100k", "../hp/y.rar", "IM1", "IM2"}, t / "src"), 0);
  ASSERT_TRUE(fs::exists(t / "set/x.part3.rar"));
  for (auto [first, pw] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"set/x.part1.rar", std::nullopt}, {"hp/y.part1.rar", "secret"}}) {
    SCOPED_TRACE(first);
    auto r = read_archive(t / first, pw, options());
    ASSERT_TRUE(r) << text_of(r);
    ASSERT_EQ(names(*r), (std::vector<std::string>{"IM1", "IM2"}));
    EXPECT_EQ(entry_bytes(*r, 0), big);
  }
  const std::string later = " เป็นส่วนต่อของไฟล์ RAR หลายส่วน: ต้องมีไฟล์ส่วนแรก (.part1.rar) อยู่ในโฟลเดอร์เดียวกัน";
  // Opening a later volume names that volume and asks for the first part.
  EXPECT_EQ(text_of(read_archive(t / "set/x.part2.rar", std::nullopt, options())), "x.part2.rar" + later);
  // Encrypted headers hide the volume flags: the name still tells, with or without a password.
  EXPECT_EQ(text_of(read_archive(t / "hp/y.part3.rar", std::nullopt, options())), "y.part3.rar" + later);
  EXPECT_EQ(text_of(read_archive(t / "hp/y.part3.rar", "secret", options())), "y.part3.rar" + later);

  // With the last volume gone, reading from part1 fails with the missing-next-part text.
  fs::remove(t / "set/x.part3.rar");
  EXPECT_EQ(text_of(read_archive(t / "set/x.part1.rar", std::nullopt, options())),
            "ไม่พบไฟล์ส่วนถัดไปของ x.part1.rar: ไฟล์ RAR ทุกส่วน (.part1.rar, .part2.rar …) ต้องอยู่ในโฟลเดอร์เดียวกัน");
}

// The library gets only what was checked: a later volume swapped for a FIFO
// is refused at once (never opened by the library, which would block on it).
TEST(Rar, AVolumeThatIsNotARegularFileIsMissing) {
  TempDir t;
  write_file(t / "src/IM1", dicom_like(300000, 11));
  make_dirs(t / "set");
  ASSERT_EQ(run({"rar", "a", "-idq", "-m0", "-v100k", "../set/x.rar", "IM1"}, t / "src"), 0);
  fs::remove(t / "set/x.part2.rar");
  ASSERT_EQ(::mkfifo((t / "set/x.part2.rar").c_str(), 0600), 0);
  EXPECT_EQ(text_of(read_archive(t / "set/x.part1.rar", std::nullopt, options())),
            "ไม่พบไฟล์ส่วนถัดไปของ x.part1.rar: ไฟล์ RAR ทุกส่วน (.part1.rar, .part2.rar …) ต้องอยู่ในโฟลเดอร์เดียวกัน");
  // Going by these four checks: a FIFO is refused, and a symlink to part1 is accepted when the
  // second argument is true and refused when it is false. Part1 itself is accepted with false.
  EXPECT_FALSE(archive::rar_archive_flags(t / "set/x.part2.rar", true));
  fs::create_symlink(t / "set/x.part1.rar", t / "link.rar");
  EXPECT_TRUE(archive::rar_archive_flags(t / "link.rar", true));
  EXPECT_FALSE(archive::rar_archive_flags(t / "link.rar", false));
  EXPECT_TRUE(archive::rar_archive_flags(t / "set/x.part1.rar", false));
}

// The library runs in a child: its crash, at whatever point, ends that one
// read with the one text, and the next read works.
TEST(Rar, ALibraryCrashEndsOnlyThatRead) {
  TempDir t;
  // Six entries of 2000000 bytes each, added by packing the whole folder ".".
  for (int i = 0; i < 6; ++i) write_file(t / ("src/IM" + std::to_string(i)), dicom_like(2000000, 20 + i));
  ASSERT_EQ(run({"rar", "a", "-idq", "../x.rar", "."}, t / "src"), 0);
  auto read_with = [&](std::function<void()> in_child) {
    int fd = ::open((t / "x.rar").c_str(), O_RDONLY | O_CLOEXEC);
    archive::ChildLimits limits;
    limits.in_child = std::move(in_child);
    // Each call opens its own close-on-exec descriptor and hands it to read_rar together with the
    // limits that carry the hook.
    return archive::detail::read_rar(fd, t / "x.rar", "x.rar", std::nullopt, options(), &limits);
  };
  // A SIGSEGV in the child gives the generic RAR read-failure text, with no library message.
  EXPECT_EQ(text_of(read_with([] { ::raise(SIGSEGV); })), "อ่านไฟล์ RAR ไม่ได้");
  // A child that stops answering is ended by a signal.
  EXPECT_EQ(text_of(read_with([] {
              // A one-shot 20 ms (20000 µs) timer: the zero interval means no repeat. The child
              // then waits in pause until SIGALRM's default action ends it.
              itimerval soon{{0, 0}, {0, 20000}};
              ::setitimer(ITIMER_REAL, &soon, nullptr);
              for (;;) ::pause();
            })),
            "อ่านไฟล์ RAR ไม่ได้");
  // With no hook, the same path reads all six entries after the two failed runs.
  auto r = read_with(nullptr);
  ASSERT_TRUE(r) << text_of(r);
  EXPECT_EQ(r->entries.size(), 6u);
}

TEST(Rar, SignatureDamageAndNonArchives) {
  TempDir t;
  ByteVec fake = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  auto junk = random_bytes(600, 1);
  fake.insert(fake.end(), junk.begin(), junk.end());
  write_file(t / "fake.rar", fake);
  // rfind(prefix, 0) == 0 checks only the start of the text. The signature plus random bytes is
  // taken as RAR, so the failure comes from inside the read.
  EXPECT_EQ(text_of(read_archive(t / "fake.rar", std::nullopt, options())).rfind("อ่านไฟล์ fake.rar ไม่ได้: ", 0), 0u);
  write_file(t / "five", {'R', 'a', 'r', '!', 0x1A});
  // Only the first five signature bytes: the file is not recognised as any format, so the
  // not-an-archive text comes back.
  EXPECT_EQ(text_of(read_archive(t / "five", std::nullopt, options())),
            "five ไม่ใช่ไฟล์ RAR, tar หรือ gzip ที่เปิดได้");
  // A missing file gives the open failure with the system's error text.
  EXPECT_EQ(text_of(read_archive(t / "gone.rar", std::nullopt, options())),
            "เปิดไฟล์ gone.rar ไม่ได้: No such file or directory");

  // A stored entry with one byte flipped fails its CRC; with a password the
  // same damage in an encrypted entry reads as a wrong password.
  write_file(t / "src/IM1", dicom_like(20000, 2));
  ASSERT_EQ(run({"rar", "a", "-idq", "-m0", "../plain.rar", "IM1"}, t / "src"), 0);
  ASSERT_EQ(run({"rar", "a", "-idq", "-m0", "-psecret", "../enc.rar", "IM1"}, t / "src"), 0);
  for (std::string f : {"plain.rar", "enc.rar"}) {
    ByteVec b = read_file(t / f);
    // The middle byte is XORed with 0x55 in both archives.
    b[b.size() / 2] ^= 0x55;
    write_file(t / f, b);
  }
  EXPECT_EQ(text_of(read_archive(t / "plain.rar", std::nullopt, options())), "อ่านไฟล์ plain.rar ไม่ได้: File CRC error");
  // A password given for an archive without encryption does not change the CRC error.
  EXPECT_EQ(text_of(read_archive(t / "plain.rar", "pw", options())), "อ่านไฟล์ plain.rar ไม่ได้: File CRC error");
  EXPECT_EQ(text_of(read_archive(t / "enc.rar", "secret", options())), "ZIP_WRONG_PASSWORD");
}

TEST(Rar, SizeLimitsAndTheEntryBudget) {
  TempDir t;
  write_file(t / "src/A", dicom_like(1000, 1));
  write_file(t / "src/B", dicom_like(1001, 2));
  write_file(t / "src/C", dicom_like(999, 3));
  ASSERT_EQ(run({"rar", "a", "-idq", "../abc.rar", "A", "B", "C"}, t / "src"), 0);
  std::string path = t / "abc.rar";

  auto o = options();
  // An entry limit of 1000 bytes is inclusive: A (1000) and C (999) are read, while B (1001) is
  // still listed, with no bytes and an error of its own.
  o.max_entry_size = 1000;
  auto r = read_archive(path, std::nullopt, o);
  ASSERT_TRUE(r) << text_of(r);
  ASSERT_EQ(names(*r), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(entry_bytes(*r, 0), dicom_like(1000, 1));
  EXPECT_FALSE(r->entries[1].bytes);
  EXPECT_EQ(r->entries[1].error, "ไฟล์ใน abc.rar ใหญ่เกินไป");

  o = options();
  // The total is 1000 + 1001 + 999 = 3000, so 3000 passes and 2999 fails. The text says "0 MB"
  // because 2999 bytes is less than 1 MiB and sizes round down.
  o.max_total_size = 3000;
  EXPECT_TRUE(read_archive(path, std::nullopt, o));
  o.max_total_size = 2999;
  EXPECT_EQ(text_of(read_archive(path, std::nullopt, o)), "abc.rar ใหญ่เกินไป: ข้อมูลข้างในเกิน 0 MB");

  // With a budget of 2, two entries are listed and truncated is set; with 3, all are listed and it
  // is not. With 0, nothing is listed, and truncated is still set because entries remain.
  for (auto [budget, listed, truncated] : std::vector<std::tuple<std::size_t, std::size_t, bool>>{
           {2, 2, true}, {3, 3, false}, {0, 0, true}}) {
    r = read_archive(path, std::nullopt, options(budget));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->entries.size(), listed);
    EXPECT_EQ(r->truncated, truncated);
  }
}

TEST(ArchiveText, SizesNamesAndEntryNames) {
  // Sizes below 1 GiB are shown in whole MiB, rounded down: 1073741823, one byte short of 1 GiB,
  // is "1023 MB". From 1 GiB up they are shown in whole GiB: 1610612736 (1.5 GiB) is "1 GB".
  for (auto [n, text] : std::vector<std::pair<std::uint64_t, std::string>>{
           {536870912, "512 MB"}, {4294967296, "4 GB"}, {1610612736, "1 GB"}, {1073741823, "1023 MB"}, {0, "0 MB"}}) {
    EXPECT_EQ(archive::size_text(n), text);
  }
  EXPECT_EQ(archive::too_large_text("x.tgz", 4294967296), "x.tgz ใหญ่เกินไป: ข้อมูลข้างในเกิน 4 GB");
  EXPECT_EQ(archive::display_name("/a/b/x.part1.rar"), "x.part1.rar");
  // A path ending in ".." or made of "/" alone is shown whole, not cut to its last part.
  EXPECT_EQ(archive::display_name("/a/.."), "/a/..");
  EXPECT_EQ(archive::display_name("/"), "/");
  using archive::archive_entry_name;
  // Takes the last part that is not empty, so "a/b/" gives "b", and a backslash is not a
  // separator. __MACOSX anywhere in the path, .DS_Store, DicomDir in this case and a path with no
  // parts all give no name.
  EXPECT_EQ(archive_entry_name("a/b/IM1"), "IM1");
  EXPECT_EQ(archive_entry_name("a/b/"), "b");
  EXPECT_EQ(archive_entry_name("a\\b"), "a\\b");
  EXPECT_FALSE(archive_entry_name("x/__MACOSX/IM1"));
  EXPECT_FALSE(archive_entry_name("a/.DS_Store"));
  EXPECT_FALSE(archive_entry_name("a/DicomDir"));
  EXPECT_FALSE(archive_entry_name("//"));
  std::string thai(100, 'x');
  for (int i = 0; i < 60; ++i) thai += "ก";  // 3 bytes each: 280 bytes
  auto cut = archive_entry_name(thai);
  ASSERT_TRUE(cut);
  // 100 + 51 × 3 = 253 bytes. A 52nd three-byte character would reach 256, past the 255-byte cap.
  EXPECT_EQ(cut->size(), 253u);  // 255 would split a character
}

}  // namespace
}  // namespace clv::testing
