/*
 * Tests scan_paths, which walks the given starting paths and returns DICOM-like files, ZIP
 * members, a list of other archives, a truncation flag, a count of names skipped for not being
 * UTF-8 and, at times, a count of other files. Fixtures build trees in a TempDir, and rel strips
 * the temporary prefix so expectations read as short relative paths. The tests cover the name
 * rules, the content test, result order, archive listing and RAR volume folding, links and FIFOs,
 * kernel folders, the time, visit, depth and result bounds, and the find_dicom_files command
 * through the dispatcher.
 */
#include "scan/scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "fixtures.h"

namespace clv::testing {
namespace {

using scan::scan_paths;
using scan::ScanLimits;
namespace fs = std::filesystem;

// 200 bytes of dicom_like content, above the 132 that the content test below shows to be enough.
void dicom(const std::string& path, unsigned seed = 1) { write_file(path, dicom_like(200, seed)); }

std::vector<std::string> rel(const TempDir& t, const std::vector<std::string>& abs) {
  std::vector<std::string> out;
  // rfind(prefix, 0) == 0 is a starts-with test; the + 1 also drops the slash after the temporary
  // folder, and paths outside it are kept whole.
  for (const auto& a : abs) out.push_back(a.rfind(t.path(), 0) == 0 ? a.substr(t.path().size() + 1) : a);
  return out;
}

TEST(Scan, TheLimitsAreThoseOfTheProduct) {
  ScanLimits l;
  EXPECT_EQ(l.time, std::chrono::seconds(60));
  EXPECT_EQ(l.visits, 200000u);
  EXPECT_EQ(l.folder_depth, 11u);
  EXPECT_EQ(l.results, 20000u);
}

TEST(Scan, NameRulesApplyInsideFoldersOnlyAndAreCaseSensitive) {
  TempDir t;
  // Met as folders inside a walk, each of these names hides everything beneath it.
  for (std::string skipped : {"node_modules", ".hidden", "Library", "Photos.photoslibrary", "Viewer.app"}) {
    dicom(t / ("root/" + skipped + "/IM1"));
  }
  dicom(t / "root/notes.app");
  // Lower-case library and upper-case .APP do not match the case-sensitive rules, so IM2 and IM3
  // are listed.
  dicom(t / "root/library/IM2");
  dicom(t / "root/LIBRARY.APP/IM3");
  dicom(t / "root/.IM4");
  // The same names given as starting paths are walked, because the rules judge only entries met
  // inside a folder.
  for (std::string start : {"node_modules", ".hidden", "Library"}) dicom(t / ("start/" + start + "/IM5"));

  auto r = scan_paths({t / "root", t / "start/node_modules", t / "start/.hidden", t / "start/Library"});
  EXPECT_EQ(rel(t, r.files), (std::vector<std::string>{"root/LIBRARY.APP/IM3", "root/library/IM2",
                                                       "start/.hidden/IM5", "start/Library/IM5",
                                                       "start/node_modules/IM5"}));
  EXPECT_FALSE(r.truncated);
}

TEST(Scan, TheDicomTestAndDicomdir) {
  TempDir t;
  // DICOMDIR in either case is left out even with DICOM-like content.
  dicom(t / "d/DICOMDIR");
  dicom(t / "d/dicomdir");
  // 132 bytes is the smallest that passes: short is one byte less and fails, exact passes.
  ByteVec short_one = dicom_like(132, 1);
  short_one.pop_back();
  write_file(t / "d/short", short_one);
  write_file(t / "d/exact", dicom_like(132, 2));
  // The extension does not decide: image.jpg and x.7z pass on content, and .7z is not listed as an
  // archive.
  dicom(t / "d/image.jpg");
  dicom(t / "d/x.7z");
  write_file(t / "d/not", random_bytes(300, 3));
  auto r = scan_paths({t / "d"});
  EXPECT_EQ(rel(t, r.files), (std::vector<std::string>{"d/exact", "d/image.jpg", "d/x.7z"}));
  EXPECT_TRUE(r.archives.empty());
  EXPECT_TRUE(scan_paths({}).files.empty());
  // An empty list, a missing path and an empty string all give nothing without failing.
  EXPECT_TRUE(scan_paths({t / "missing", ""}).files.empty());
}

TEST(Scan, FilesSortByComponentsThenZipMembersInWalkOrder) {
  TempDir t;
  dicom(t / "s/a/b.dcm");
  dicom(t / "s/a.b/c.dcm");
  dicom(t / "s/B");
  dicom(t / "s/IM10");
  dicom(t / "s/IM2");
  // Members are named by their index in the archive: the folder entry, __MACOSX, .DS_Store and
  // DICOMDIR are dropped, while IM0 is listed although its 10 bytes are random.
  write_file(t / "s/a.ZIP", craft_zip({{"dir/", {}}, {"__MACOSX/x.dcm", dicom_like(140, 1)},
                                         {"sub/.DS_Store", dicom_like(140, 2)}, {"sub/DICOMDIR", dicom_like(140, 3)},
                                         {"sub/IM0", random_bytes(10, 4)}, {"sub/IM1", dicom_like(140, 5)}}));
  auto r = scan_paths({t / "s"});
  // Plain files sort by components: B and IM10 come before a (upper case first), IM10 before IM2
  // (no numeric order), and folder a before a.b; the ZIP members come last although a.ZIP would
  // sort before a.b.
  EXPECT_EQ(rel(t, r.files), (std::vector<std::string>{"s/B", "s/IM10", "s/IM2", "s/a/b.dcm", "s/a.b/c.dcm",
                                                       "s/a.ZIP::zip::4::zip::IM0", "s/a.ZIP::zip::5::zip::IM1"}));
  EXPECT_TRUE(scan::path_less("/x/a/b.dcm", "/x/a.b/c.dcm"));
  // The empty component of a doubled slash is ignored: /x//a comes before /x/a/b but not before
  // /x/a.
  EXPECT_TRUE(scan::path_less("/x//a", "/x/a/b"));
  EXPECT_FALSE(scan::path_less("/x//a", "/x/a"));
}

TEST(Scan, ArchivesAreListedByExtensionAndOnce) {
  TempDir t;
  for (std::string name : {"x.tgz", "x.tar", "x.gz", "x.tar.gz", "y.TAR", "z.rar"}) write_file(t / ("a/" + name), random_bytes(50, 1));
  write_file(t / "a/.zip", craft_zip({{"IM1", dicom_like(140, 1)}}));
  // x.tar given three times, once through a doubled slash, is listed once.
  auto r = scan_paths({t / "a", t / "a/x.tar", t / "a//x.tar", t / "a/.zip"});
  auto names = rel(t, r.archives);
  std::sort(names.begin(), names.end());
  // Listed by extension regardless of case (y.TAR); .tar, .tgz, .gz, .tar.gz and .rar all count.
  EXPECT_EQ(names, (std::vector<std::string>{"a/x.gz", "a/x.tar", "a/x.tar.gz", "a/x.tgz", "a/y.TAR", "a/z.rar"}));
  EXPECT_TRUE(r.files.empty());  // ".zip" has no extension: a plain file, and not DICOM
}

TEST(Scan, LaterRarVolumesFoldOntoTheFirst) {
  TempDir t;
  write_file(t / "src/big.bin", random_bytes(150000, 7));
  make_dirs(t / "set");
  make_dirs(t / "hp");
  // Needs the rar tool on PATH; -v60k splits the 150000 stored bytes into three volumes, and the
  // second set also encrypts its headers with -hp.
  ASSERT_EQ(run({"rar", "a", "-idq", "-m0", "-v60k", "../set/x.rar", "big.bin"}, t / "src"), 0);
  ASSERT_EQ(run({"rar", "a", "-idq", "-m0", "-hpsecret", "-v60k", "../hp/y.rar", "big.bin"}, t / "src"), 0);
  ASSERT_TRUE(fs::exists(t / "set/x.part3.rar"));
  ASSERT_TRUE(fs::exists(t / "hp/y.part3.rar"));
  auto r = scan_paths({t / "set", t / "hp"});
  // Each set appears once, as its part1.
  EXPECT_EQ(rel(t, r.archives), (std::vector<std::string>{"set/x.part1.rar", "hp/y.part1.rar"}));

  fs::remove(t / "set/x.part1.rar");
  fs::remove(t / "hp/y.part1.rar");
  // With part1 gone, the earliest volume given stands for its set.
  r = scan_paths({t / "set/x.part2.rar", t / "hp/y.part2.rar"});
  EXPECT_EQ(rel(t, r.archives), (std::vector<std::string>{"set/x.part2.rar", "hp/y.part2.rar"}));
}

TEST(Scan, LinksInsideFoldersAreNotFollowedButAStartingLinkIs) {
  TempDir t;
  dicom(t / "real/IM1");
  make_dirs(t / "walk");
  // Inside the walked folder a folder link, a file link and two FIFOs are all left out, though the
  // FIFOs carry .dcm and .zip names.
  fs::create_symlink(t / "real", t / "walk/dirlink");
  fs::create_symlink(t / "real/IM1", t / "walk/filelink");
  ASSERT_EQ(::mkfifo((t / "walk/fifo.dcm").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((t / "walk/pipe.zip").c_str(), 0600), 0);
  EXPECT_TRUE(scan_paths({t / "walk"}).files.empty());
  // As starting paths, links are followed and results keep the path through the link.
  EXPECT_EQ(rel(t, scan_paths({t / "walk/dirlink"}).files), std::vector<std::string>{"walk/dirlink/IM1"});
  EXPECT_EQ(rel(t, scan_paths({t / "walk/filelink"}).files), std::vector<std::string>{"walk/filelink"});
  // FIFOs are refused even as starting paths.
  EXPECT_TRUE(scan_paths({t / "walk/fifo.dcm", t / "walk/pipe.zip"}).files.empty());
}

TEST(Scan, KernelFoldersAreNotWalked) {
  auto started = std::chrono::steady_clock::now();
  // /proc/self is refused as a start too; the 5 s check shows the kernel trees are not walked, far
  // inside the 60 s limit.
  auto r = scan_paths({"/proc", "/sys", "/dev", "/proc/self"});
  EXPECT_TRUE(r.files.empty());
  EXPECT_FALSE(r.truncated);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(Scan, NamesThatAreNotUtf8AreLeftOut) {
  TempDir t;
  dicom(t / "n/ok");
  dicom(t / "n/bad\xff.dcm");
  dicom(t / "n/\xfe\xfe/IM1");
  write_file(t / "n/z\xff.zip", craft_zip({{"IM1", dicom_like(140, 1)}}));
  dicom(t / "n/\xfe\xfe/deeper/IM2");
  write_file(t / "n/\xfe\xfe/notes.txt", random_bytes(300, 2));
  write_file(t / "n/x\xff.rar", random_bytes(300, 3));
  dicom(t / "n/.hid\xff");  // hidden: left out by the name rules, not counted
  auto r = scan_paths({t / "n"});
  EXPECT_EQ(rel(t, r.files), std::vector<std::string>{"n/ok"});
  EXPECT_TRUE(r.archives.empty());
  // bad.dcm, the two images under the bad folder, the ZIP and the RAR.
  EXPECT_EQ(r.skipped_names, 5u);
  // The dispatcher reports the same count as skippedNames.
  EXPECT_EQ(answer_json(invoke("find_dicom_files", {{"paths", {t / "n"}}}))["skippedNames"], 5);
  EXPECT_EQ(scan_paths({t / "n/ok"}).skipped_names, 0u);
}

TEST(Scan, WhenNothingIsListedItSaysWhetherThePlacesHeldAnyFile) {
  TempDir t;
  make_dirs(t / "empty");
  make_dirs(t / "hollow/sub/deeper");
  dicom(t / "hollow/.hidden");  // a file manager does not show it: the folder looks empty
  write_file(t / "other/notes.txt", random_bytes(300, 4));
  write_file(t / "other/sub/photo.jpg", random_bytes(300, 5));
  dicom(t / "other/DICOMDIR");
  write_file(t / "other/empty.zip", craft_zip({}));
  dicom(t / "image/IM1");
  make_dirs(t / "skipped/node_modules");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::size_t> other;
  };
  // other counts 4 (notes.txt, sub/photo.jpg, DICOMDIR and empty.zip) and hidden files are not
  // counted, so hollow gives 0; a FIFO, a missing path or a skipped folder leaves the count
  // unknown.
  const Case cases[] = {
      {{t / "empty"}, 0},
      {{t / "hollow"}, 0},
      {{t / "other"}, 4},
      {{t / "other/notes.txt"}, 1},
      {{t / "empty", t / "other/sub"}, 1},
      // Something was listed, or something met could not be looked at: nothing is claimed.
      {{t / "image"}, std::nullopt},
      {{t / "empty", t / "image"}, std::nullopt},
      {{t / "missing"}, std::nullopt},
      {{t / "empty", t / "missing"}, std::nullopt},
      {{t / "fifo"}, std::nullopt},
      {{t / "skipped"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_paths(c.paths).other_files, c.other) << ::testing::PrintToString(c.paths);
  EXPECT_EQ(answer_json(invoke("find_dicom_files", {{"paths", {t / "empty"}}})).dump(),
            R"({"files":[],"archives":[],"truncated":false,"otherFiles":0})");
  EXPECT_EQ(answer_json(invoke("find_dicom_files", {{"paths", {t / "other"}}}))["otherFiles"], 4);
  EXPECT_FALSE(answer_json(invoke("find_dicom_files", {{"paths", {t / "image"}}})).contains("otherFiles"));
}

TEST(Scan, DepthVisitAndTimeBounds) {
  TempDir t;
  std::string deep = t / "deep";
  dicom(deep + "/IM");
  // Sixteen files over fifteen folder levels; only 12 are found, the deepest in d11, to match
  // folder_depth 11.
  for (int level = 1; level <= 15; ++level) {
    deep += "/d" + std::to_string(level);
    dicom(deep + "/IM");
  }
  auto r = scan_paths({t / "deep"});
  EXPECT_EQ(r.files.size(), 12u);  // files down to 12 levels below the start
  EXPECT_EQ(r.files.back(), t / "deep/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/IM");
  EXPECT_FALSE(r.truncated);

  for (int i = 0; i < 30; ++i) dicom(t / ("flat/IM" + std::to_string(i)));
  ScanLimits few;
  few.visits = 21;  // the folder itself and 20 files
  r = scan_paths({t / "flat"}, few);
  EXPECT_EQ(r.files.size(), 20u);
  EXPECT_TRUE(r.truncated);
  // 31 visits cover the folder and all 30 files, so nothing is cut.
  few.visits = 31;
  EXPECT_FALSE(scan_paths({t / "flat"}, few).truncated);

  ScanLimits no_time;
  // A negative budget has run out before the first entry, so nothing is listed.
  no_time.time = std::chrono::nanoseconds(-1);
  r = scan_paths({t / "flat"}, no_time);
  EXPECT_TRUE(r.files.empty());
  EXPECT_TRUE(r.truncated);
}

TEST(Scan, ResultBoundCountsZipMembersAndArchivesButPlainFilesGoOnAlone) {
  TempDir t;
  std::vector<CraftMember> members;
  for (int i = 0; i < 15; ++i) members.push_back({"IM" + std::to_string(i), dicom_like(140, i)});
  write_file(t / "z/a.zip", craft_zip(members));
  for (int i = 0; i < 12; ++i) dicom(t / ("f/IM" + std::to_string(i)));
  write_file(t / "late/b.zip", craft_zip(members));
  ScanLimits l;
  l.results = 20;
  auto r = scan_paths({t / "z", t / "f"}, l);
  // 15 members; plain files go on past a total of 20 until they alone are 20.
  EXPECT_EQ(r.files.size(), 27u);
  EXPECT_FALSE(r.truncated);

  // The same ZIP twice: the first gives all 15 members, the second only 5 before the bound of 20
  // cuts it.
  r = scan_paths({t / "z/a.zip", t / "z/a.zip"}, l);
  EXPECT_EQ(r.files.size(), 20u);  // 15, then 5 to reach the quota
  EXPECT_TRUE(r.truncated);

  // A ZIP met while the total already stands at the bound still gives one.
  r = scan_paths({t / "z", t / "f", t / "late/b.zip"}, l);
  // The 27 from before plus exactly one member of b.zip.
  EXPECT_EQ(r.files.size(), 28u);
  EXPECT_EQ(r.files.back(), t / "late/b.zip::zip::0::zip::IM0");
  EXPECT_TRUE(r.truncated);

  l.results = 5;
  // Plain files alone still stop at the bound.
  r = scan_paths({t / "f"}, l);
  EXPECT_EQ(r.files.size(), 5u);
  EXPECT_TRUE(r.truncated);
}

TEST(Scan, ThroughTheDispatcher) {
  TempDir t;
  dicom(t / "IM1");
  // No otherFiles key, because an empty path list leaves the count unknown.
  EXPECT_EQ(answer_json(invoke("find_dicom_files", {{"paths", ipc::Json::array()}})).dump(),
            R"({"files":[],"archives":[],"truncated":false})");
  EXPECT_EQ(answer_json(invoke("find_dicom_files", {{"paths", {t.path()}}}))["files"],
            ipc::Json::array({t / "IM1"}));
  // Argument errors name the key and command and say what was expected: a missing key, a string
  // where a sequence belongs, a number where a string belongs.
  EXPECT_EQ(failure_text(invoke("find_dicom_files", ipc::Json::object())),
            "invalid args `paths` for command `find_dicom_files`: command find_dicom_files missing required key paths");
  EXPECT_EQ(failure_text(invoke("find_dicom_files", {{"paths", "/x"}})),
            "invalid args `paths` for command `find_dicom_files`: invalid type: string \"/x\", expected a sequence");
  EXPECT_EQ(failure_text(invoke("find_dicom_files", {{"paths", {1}}})),
            "invalid args `paths` for command `find_dicom_files`: invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace clv::testing
