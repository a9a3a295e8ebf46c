// The update platform and commands against the stand-in: manifests, the full
// check-download-install road with progress, signed with the test build's
// configured key, and packages or folders that must be refused with the
// install folder left exactly as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <mutex>

#include "app/state.h"
#include "invoke/headless_host.h"
#include "packages.h"
#include "stand_in.h"
#include "update/fetch.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/updater.h"
#include "update/version.h"

namespace clv::update {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using online::testing::StandIn;
using testing::make_package;
using testing::program_entries;
using testing::read_text;
using testing::Signer;
using testing::tree_hash;

// A host that keeps what the commands send on channels.
class ChannelHost : public tools::HeadlessHost {
 public:
  using HeadlessHost::HeadlessHost;
  // Records each message with its label and channel under mu, which readers must also hold.
  void send_to_channel(const std::string& label, std::uint64_t channel, const ipc::Json& message) override {
    std::lock_guard lock(mu);
    messages.push_back({{"label", label}, {"channel", channel}, {"message", message}});
  }
  std::mutex mu;
  std::vector<json> messages;
};

// read_manifest compares each release against running version 1.4.5. An equal or older version
// gives none, and a flat url and signature serve when there are no platforms. linux-x86_64-tar
// wins over linux-x86_64, pub_date keeps only its written date part, and an http package address
// is refused.
TEST(UpdateManifest, ReleasesAndTheirFields) {
  const std::string pkg = R"("url":"https://h/p.tar.gz","signature":"c2ln")";
  struct Case {
    std::string manifest, expected;
  } cases[] = {
      {R"({"version":"1.4.5",)" + pkg + "}", "none"},
      {R"({"version":"1.4.4",)" + pkg + "}", "none"},
      {R"({"version":"1.4.6",)" + pkg + "}", "1.4.6|||https://h/p.tar.gz"},
      {R"({"version":"1.5.0-beta.1","notes":"n","pub_date":"2026-11-20T23:30:00-05:00",)" + pkg + "}",
       "1.5.0-beta.1|n|2026-11-20|https://h/p.tar.gz"},
      {R"({"version":"2.0.0","pub_date":"2026-03-05T01:00:00.5Z","platforms":{
          "darwin-x86_64":{"url":"https://h/mac","signature":"s"},
          "linux-x86_64":{"url":"https://h/plain","signature":"s"},
          "linux-x86_64-tar":{"url":"https://h/tar","signature":"s"}}})",
       "2.0.0||2026-03-05|https://h/tar"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://h/plain","signature":"s"}}})",
       "2.0.0|||https://h/plain"},
      {R"({"version":"2.0.0","platforms":{"darwin-x86_64":{"url":"https://h/mac","signature":"s"}}})",
       "fail the platform `linux-x86_64` was not found on the response `platforms` object"},
      {R"({"version":"2.0.0","signature":"s"})", "fail the `url` field was not set on the updater response"},
      {R"({"version":"2.0.0","url":"https://h/p"})", "fail the `signature` field was not set on the updater response"},
      {R"({"version":"2.0.0","url":"http://h/p","signature":"s"})",
       "fail Could not fetch a valid release JSON from the remote: the package `url` is not an https address"},
      {R"({"version":"two",)" + pkg + "}",
       "fail Could not fetch a valid release JSON from the remote: `two` is not a semantic version"},
      {R"({"version":"2.0.0","pub_date":"20 Nov 2026",)" + pkg + "}",
       "fail Could not fetch a valid release JSON from the remote: `pub_date` is not an RFC 3339 date and time"},
      {"<html>", "fail Could not fetch a valid release JSON from the remote: the answer is not JSON"},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(c.manifest, "1.4.5");
    // Maps the three results to one string: the error text, "none" for no newer release, or
    // version, notes, date and url joined by bars, with an absent date left empty.
    std::string got = !r ? "fail " + r.error().text
                         : !*r ? "none"
                               : (*r)->version + "|" + (*r)->notes + "|" + (*r)->date.value_or("") + "|" + (*r)->url;
    EXPECT_EQ(got, c.expected) << c.manifest;
  }
}

TEST(UpdateManifest, VersionPrecedence) {
  // Each entry ranks below the next: numeric identifiers compare as numbers (beta.2 before
  // beta.11), a longer identifier list ranks higher (alpha before alpha.1), a pre-release ranks
  // below its release, and 1.10.0 is above 1.2.0.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.2.0", "1.10.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(compare_versions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
  }
  // Build metadata after + plays no part in precedence.
  EXPECT_EQ(compare_versions(*parse_version("1.0.0+build.5"), *parse_version("1.0.0")), 0);
  // These are refused: two parts, a leading zero, an empty pre-release, a leading-zero numeric
  // pre-release, an empty string, and four parts.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "1.0.0-01", "", "1.0.0.0"}) EXPECT_FALSE(parse_version(bad)) << bad;
  // A leading plus is accepted; an inner space or a minus sign is not.
  EXPECT_EQ(parse_content_length("+42"), 42u);
  EXPECT_FALSE(parse_content_length("4 2"));
  EXPECT_FALSE(parse_content_length("-1"));
}

// Each test gets an installed 1.4.5 folder whose INSTALLED-FILES lists every path in it, targets
// that point at the server and name that folder, an app::Pending state that holds the release a
// check finds, and the folder's hash to compare with afterwards.
class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = s.dir() / "install" / "calvora-app";
    fs::create_directories(folder / "lib");
    std::ofstream(folder / "calvora") << "#!/bin/sh\necho 1.4.5\n";
    fs::permissions(folder / "calvora", fs::perms(0755));
    std::ofstream(folder / "VERSION") << "1.4.5\n";
    std::ofstream(folder / "lib" / "libclv.so.1.4.5") << "library 1.4.5";
    std::ofstream(folder / "INSTALLED-FILES") << "VERSION\ncalvora\nlib\nlib/libclv.so.1.4.5\n";
    // Replaces the targets the StandIn constructor set, this time adding the install folder.
    online::testing::set_targets({s.origin(), s.ca_file(), folder});
    host.states().manage(std::make_shared<app::Pending>());
    before = tree_hash(folder);
  }

  // Serves `entries` as files/NAME, signed unless a signature is given, and
  // announces it as `version`.
  std::string publish(const std::string& name, const json& entries, const std::string& version,
                      std::optional<std::string> signature = std::nullopt) {
    make_package(s.files() / name, entries);
    // A given signature is used as it is, even one made for another file or with another key;
    // otherwise the build key signs the package just written.
    std::string sig = signature ? *signature : signer.sign(s.files() / name);
    // The manifest offers only the linux-x86_64-tar platform and carries no pub_date, so the check
    // reports a null date.
    s.control({{"manifest", {{"status", 200},
                             {"body", json{{"version", version},
                                           {"notes", "แก้ไขข้อผิดพลาด"},
                                           {"platforms", {{"linux-x86_64-tar", {{"url", s.url("/files/" + name)},
                                                                                 {"signature", sig}}}}}}
                                          .dump()}}}});
    return sig;
  }

  Result<ipc::Answer> invoke(const std::string& name, ipc::Json args = ipc::Json::object()) {
    ipc::Call c;
    c.name = name;
    c.label = "main";
    c.body = std::move(args);
    return host.invoke(std::move(c));
  }
  std::string text(const Result<ipc::Answer>& r) {
    // Successful answers are expected to hold ipc::Json; std::get throws otherwise.
    return r ? std::get<ipc::Json>(*r).dump() : "fail " + r.error().text;
  }
  // The progress argument names channel 7 in the "__CLV_CHANNEL__:" form; a plain number is
  // refused as an invalid argument.
  std::string install() { return text(invoke("update_install", {{"progress", "__CLV_CHANNEL__:7"}})); }

  // Nothing beside the install folder but the folder itself.
  std::vector<std::string> siblings() {
    std::vector<std::string> names;
    // Any temporary or backup folder an install leaves beside the install folder shows up here.
    for (const auto& e : fs::directory_iterator(folder.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }

  // Declared first, so it is built before SetUp uses its folder and destroyed last, taking the
  // install folder with its own.
  StandIn s;
  Signer signer = Signer::of_build();
  ChannelHost host{{"main"}};
  fs::path folder;
  std::string before;
};

TEST_F(Updates, CheckInstallWithProgressAndSwappedFolder) {
  // The build's configuration carries the key the package is signed with.
  EXPECT_EQ(update_settings(host.config()).pubkey, signer.pubkey());
  publish("calvora-9.0.0.tar.gz", program_entries("9.0.0"), "9.0.0");
  EXPECT_EQ(text(invoke("update_check")), R"({"version":"9.0.0","current":"1.4.5","notes":"แก้ไขข้อผิดพลาด","date":null})");
  // The install answers with JSON null on success.
  EXPECT_EQ(install(), "null");

  EXPECT_EQ(read_text(folder / "VERSION"), "9.0.0\n");
  EXPECT_EQ(fs::read_symlink(folder / "lib" / "libclv.so"), "libclv.so.9.0.0");
  EXPECT_FALSE(fs::exists(folder / "lib" / "libclv.so.1.4.5"));
  // The record is rewritten from the package, sorted, and it includes the directory and the link;
  // the old library is gone.
  EXPECT_EQ(read_text(folder / "INSTALLED-FILES"), "VERSION\ncalvora\nlib\nlib/libclv.so\nlib/libclv.so.9.0.0\n");
  EXPECT_EQ(siblings(), std::vector<std::string>{"calvora-app"});
  // The installed program reports the new version.
  FILE* p = popen((folder / "calvora").c_str(), "r");
  char line[64] = {};
  ASSERT_TRUE(p && fgets(line, sizeof line, p));
  pclose(p);
  EXPECT_STREQ(line, "9.0.0\n");

  auto size = fs::file_size(s.files() / "calvora-9.0.0.tar.gz");
  // Messages arrive through send_to_channel, so reading them takes the same lock.
  std::lock_guard lock(host.mu);
  ASSERT_FALSE(host.messages.empty());
  std::uint64_t last = 0;
  // Every message goes to label main on channel 7 and carries the package size as its total, and
  // its done count rises strictly until it equals that size.
  for (const auto& m : host.messages) {
    EXPECT_EQ(m["label"], "main");
    EXPECT_EQ(m["channel"], 7);
    EXPECT_EQ(m["message"]["total"], size);
    EXPECT_GT(m["message"]["done"].get<std::uint64_t>(), last);
    last = m["message"]["done"];
  }
  EXPECT_EQ(last, size);
  EXPECT_EQ(host.messages.front()["message"].dump().substr(0, 8), R"({"done":)");

  // The slot was emptied by the install.
  EXPECT_EQ(install(), "fail no update to install");
}

TEST_F(Updates, CheckKeepsOrClearsPending) {
  publish("calvora-9.0.0.tar.gz", program_entries("9.0.0"), "9.0.0");
  ASSERT_NE(text(invoke("update_check")), "null");
  // A failed check keeps the slot; a check finding nothing empties it.
  s.control({{"manifest", {{"status", 404}, {"body", ""}}}});
  EXPECT_EQ(text(invoke("update_check")), "fail Could not fetch a valid release JSON from the remote: status 404");
  s.control({{"manifest", {{"status", 200}, {"body", R"({"version":"1.4.5","url":"https://x/y","signature":"s"})"}}}});
  EXPECT_EQ(text(invoke("update_check")), "null");
  EXPECT_EQ(install(), "fail no update to install");
  // Only the fixed prefix is compared; the detail after the colon is left unchecked.
  EXPECT_EQ(text(invoke("update_install", {{"progress", 7}})).substr(0, 59),
            "fail invalid args `progress` for command `update_install`: ");
  // Neither the checks nor the refused installs touched the folder.
  EXPECT_EQ(tree_hash(folder), before);
}

TEST_F(Updates, RefusedPackagesLeaveTheFolderAsItWas) {
  // A second key pair, in a folder of its own, for the "other" case.
  Signer other(s.dir() / "other-keys");
  // Signed by the build key but never served, so its signature belongs to a different file from
  // the one published.
  make_package(s.dir() / "decoy.tar.gz", program_entries("9.0.0"));
  auto with = [](json entries, json extra) {
    for (auto& e : extra) entries.push_back(e);
    return entries;
  };
  auto without_program = program_entries("9.0.0");
  // Drops the first entry, ./calvora.
  without_program.erase(0);
  struct Case {
    std::string name;
    json entries;
    std::string version;
    std::string sign_with;  // "", "other", "decoy"
    std::string expected;
  } cases[] = {
      {"bad-signature", program_entries("9.0.0"), "9.0.0", "decoy",
       "the update package's signature does not match the updater's public key"},
      {"other-key", program_entries("9.0.0"), "9.0.0", "other",
       "the update's signature was made with another key than the updater's public key"},
      {"older", program_entries("1.0.0"), "9.0.0", "", "the update package is version 1.0.0, not the announced 9.0.0"},
      {"no-program", without_program, "9.0.0", "", "the update package does not hold the program calvora"},
      {"dotdot", with(program_entries("9.0.0"), {{{"name", "../escaped"}, {"data", "x"}}}), "9.0.0", "",
       "the update package holds an entry outside its folder: ../escaped"},
      {"absolute", with(program_entries("9.0.0"), {{{"name", (s.dir() / "abs").string()}, {"data", "x"}}}), "9.0.0", "",
       "the update package holds an entry outside its folder: " + (s.dir() / "abs").string()},
      {"link-out", with(program_entries("9.0.0"), {{{"name", "out"}, {"type", "symlink"}, {"target", s.dir().string()}}}),
       "9.0.0", "", "the update package holds an entry outside its folder: out"},
      {"link-up", with(program_entries("9.0.0"), {{{"name", "lib/up"}, {"type", "symlink"}, {"target", "../.."}}}),
       "9.0.0", "", "the update package holds an entry outside its folder: lib/up"},
      {"through-link",
       with(program_entries("9.0.0"), {{{"name", "in"}, {"type", "symlink"}, {"target", "lib"}},
                                       {{"name", "in/x"}, {"data", "x"}}}),
       "9.0.0", "", "the update package holds an entry outside its folder: in/x"},
      {"hardlink-out", with(program_entries("9.0.0"), {{{"name", "h"}, {"type", "hardlink"}, {"target", "../VERSION"}}}),
       "9.0.0", "", "the update package holds an entry outside its folder: h"},
  };
  for (const auto& c : cases) {
    std::string file = c.name + ".tar.gz";
    std::optional<std::string> sig;
    if (c.sign_with == "decoy") sig = signer.sign(s.dir() / "decoy.tar.gz");
    // The package must exist before the other key can sign it; publish then writes it again from
    // the same entries.
    if (c.sign_with == "other") {
      make_package(s.files() / file, c.entries);
      sig = other.sign(s.files() / file);
    }
    publish(file, c.entries, c.version, sig);
    // The check must store the release, or the install would fail with "no update to install"
    // instead of the expected refusal.
    ASSERT_NE(text(invoke("update_check")), "null") << c.name;
    EXPECT_EQ(install(), "fail " + c.expected) << c.name;
    // After each refusal, the folder is unchanged, nothing is left beside it, and none of the
    // escape targets were written.
    EXPECT_EQ(tree_hash(folder), before) << c.name;
    EXPECT_EQ(siblings(), std::vector<std::string>{"calvora-app"}) << c.name;
    EXPECT_FALSE(fs::exists(s.dir() / "escaped") || fs::exists(s.dir() / "abs") || fs::exists(s.dir() / "install/escaped"))
        << c.name;
    // A refused install also empties the slot.
    EXPECT_EQ(install(), "fail no update to install") << c.name;
  }
}

TEST_F(Updates, DownloadsBoundedStalledAndWithoutLength) {
  UpdateSettings settings = update_settings(host.config());
  // 1 << 20 bytes is reported as 1 MB; the entry of 3 << 20 random bytes keeps the archive above
  // it.
  settings.max_package_bytes = 1 << 20;
  settings.stall = std::chrono::seconds(2);
  make_package(s.files() / "big.tar.gz", json::array({{{"name", "big"}, {"random", 3 << 20}}}));
  std::string sig = signer.sign(s.files() / "big.tar.gz");
  Release big{"9.0.0", "", std::nullopt, s.url("/files/big.tar.gz"), sig};
  auto failure = [&](const Release& r, OnPiece on = nullptr) {
    auto got = download_release(settings, r, on);
    return got ? std::string("downloaded") : got.error().text;
  };
  EXPECT_EQ(failure(big), "the update package is larger than the configured limit of 1 MB");
  s.control({{"files", {{"big.tar.gz", {{"length", false}}}}}});
  // Without a Content-Length, the limit is still enforced on the bytes as they arrive.
  EXPECT_EQ(failure(big), "the update package is larger than the configured limit of 1 MB");

  settings.max_package_bytes = 8 << 20;
  // The server pauses for 30 s after 100000 bytes; the 2 s stall setting ends the download long
  // before that.
  s.control({{"files", {{"big.tar.gz", {{"stall_after", 100000}, {"stall_seconds", 30}}}}}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure(big), "network request timed out: no data came for too long");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

  std::vector<std::optional<std::uint64_t>> totals;
  std::uint64_t done = 0;
  s.control({{"files", {{"big.tar.gz", {{"length", false}}}}}});
  // Without a length, the download completes, each piece reports an empty total, and the pieces
  // add up to the file size.
  EXPECT_EQ(failure(big, [&](std::size_t n, std::optional<std::uint64_t> t) { done += n; totals.push_back(t); }),
            "downloaded");
  EXPECT_EQ(done, fs::file_size(s.files() / "big.tar.gz"));
  EXPECT_FALSE(totals.empty());
  for (const auto& t : totals) EXPECT_FALSE(t);

  Release missing{"9.0.0", "", std::nullopt, s.url("/files/none.tar.gz"), sig};
  EXPECT_EQ(failure(missing), "Download request failed with status: 404");
  // Downloading alone never touches the install folder.
  EXPECT_EQ(tree_hash(folder), before);
}

TEST_F(Updates, LegacySignaturesAndElevationArguments) {
  make_package(s.files() / "p.tar.gz", program_entries("9.0.0"));
  // A legacy signature signs the data itself; download_release accepts it here.
  std::string sig = signer.sign(s.files() / "p.tar.gz", /*legacy=*/true);
  UpdateSettings settings = update_settings(host.config());
  Release r{"9.0.0", "", std::nullopt, s.url("/files/p.tar.gz"), sig};
  auto package = download_release(settings, r, nullptr);
  ASSERT_TRUE(package) << package.error().text;
  // A signed package under a version not newer than the running one is refused.
  Release stale{"1.4.5", "", std::nullopt, r.url, sig};
  EXPECT_EQ(install_release(settings, stale, *package).error().text,
            "the update 1.4.5 is not newer than the running version 1.4.5");
  EXPECT_EQ(tree_hash(folder), before);
  // The administrator step names no folder: the helper has its own.
  auto argv = elevated_install_argv("/tmp/d/package.tar.gz", "/tmp/d/package.sig", "9.0.0");
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[0], "/usr/bin/pkexec");
  // The helper path must be absolute and the version comes last; the two arguments between them
  // are not checked here.
  EXPECT_TRUE(fs::path(argv[1]).is_absolute());
  EXPECT_EQ(argv[4], "9.0.0");
}

TEST_F(Updates, AFolderHoldingOthersFilesIsNeverReplaced) {
  // Every refusal begins with this prefix, which names the install folder.
  const std::string refused = "fail the update was not installed: " + folder.string();
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string expected;
  } cases[] = {
      {"a stranger's file beside the program", [&] { std::ofstream(folder / "notes.txt") << "not the program's"; },
       refused + " holds files that did not come with the program (notes.txt); an update replaces the whole folder, "
                 "so move them elsewhere first"},
      {"another program's folder and files",
       [&] {
         // Four stray files: the message names at most three of them, in sorted order, and counts
         // the rest.
         fs::create_directories(folder / "other-tool" / "bin");
         std::ofstream(folder / "other-tool" / "bin" / "run") << "x";
         std::ofstream(folder / "lib" / "plugin.so") << "x";
         std::ofstream(folder / "a") << "x";
         std::ofstream(folder / "b") << "x";
       },
       refused + " holds files that did not come with the program (a, b, lib/plugin.so and 1 more); an update "
                 "replaces the whole folder, so move them elsewhere first"},
      {"no record of the program's files", [&] { fs::remove(folder / "INSTALLED-FILES"); },
       refused + " holds no record of the program's files (INSTALLED-FILES), so replacing it could delete files that "
                 "are not the program's"},
  };
  publish("calvora-9.0.0.tar.gz", program_entries("9.0.0"), "9.0.0");
  fs::path pristine = s.dir() / "pristine";
  // copy_symlinks keeps links as links, so restoring from this copy gives back the exact starting
  // tree between cases.
  fs::copy(folder, pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  for (const auto& c : cases) {
    c.plant();
    // The refusal must leave even the planted files in place, so the hash is taken after planting.
    std::string planted = tree_hash(folder);
    ASSERT_NE(text(invoke("update_check")), "null") << c.name;
    EXPECT_EQ(install(), c.expected) << c.name;
    EXPECT_EQ(tree_hash(folder), planted) << c.name;
    EXPECT_EQ(siblings(), std::vector<std::string>{"calvora-app"}) << c.name;
    fs::remove_all(folder);
    fs::copy(pristine, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  // A file the record lists but the folder lacks is no reason to refuse.
  fs::remove(folder / "lib" / "libclv.so.1.4.5");
  ASSERT_NE(text(invoke("update_check")), "null");
  EXPECT_EQ(install(), "null");
  EXPECT_EQ(read_text(folder / "VERSION"), "9.0.0\n");
}

TEST_F(Updates, TheOldFolderIsRemovedByItsRecordOnly) {
  // The old files go by the record, never through a link: a recorded link to
  // a folder outside is removed, what it points to is not.
  fs::create_directories(s.dir() / "outside");
  std::ofstream(s.dir() / "outside" / "keep") << "x";
  // lib2 links to a folder outside the install, and the record then lists both the link and a file
  // reached through it.
  fs::create_directory_symlink(s.dir() / "outside", folder / "lib2");
  std::ofstream(folder / "INSTALLED-FILES", std::ios::app) << "lib2\nlib2/keep\n";
  publish("calvora-9.0.0.tar.gz", program_entries("9.0.0"), "9.0.0");
  ASSERT_NE(text(invoke("update_check")), "null");
  EXPECT_EQ(install(), "null");
  EXPECT_EQ(read_text(s.dir() / "outside" / "keep"), "x");
  EXPECT_FALSE(fs::exists(folder / "lib2"));
  EXPECT_EQ(siblings(), std::vector<std::string>{"calvora-app"});
}

TEST_F(Updates, ManifestAndPackageDownloadsEndAtTheirTimeLimits) {
  UpdateSettings settings = update_settings(host.config());
  settings.manifest_limit = {std::chrono::seconds(2)};
  // Two bytes a second: far above the stall limit, far below a whole answer in time.
  std::string manifest = json{{"version", "9.0.0"}, {"url", s.url("/files/p.tar.gz")}, {"signature", "c2ln"}}.dump();
  s.control({{"manifest", {{"status", 200}, {"body", manifest}, {"trickle", 0.5}}}});
  auto checked = check_for_update(settings);
  EXPECT_EQ(checked ? std::string("answered") : checked.error().text,
            "network request timed out: the answer took longer than 2 s");

  // A package may take its base time and one second per 2000 bytes: its
  // announced length counts, or the largest allowed package without one.
  settings.package_limit = {std::chrono::milliseconds(500), 2000};
  settings.max_package_bytes = 4000;
  // The content and the signature do not matter, since the download is expected to end at its time
  // limit.
  std::ofstream(s.files() / "slow.tar.gz") << std::string(3000, 'x');
  Release slow{"9.0.0", "", std::nullopt, s.url("/files/slow.tar.gz"), "c2ln"};
  for (auto [length, expected] : {std::pair{true, "2 s"}, std::pair{false, "3 s"}}) {
    // A trickle of 0.01 sends about 100 bytes a second, so 3000 bytes would need about 30 s.
    s.control({{"files", {{"slow.tar.gz", {{"trickle", 0.01}, {"length", length}}}}}});
    auto got = download_release(settings, slow, nullptr);
    EXPECT_EQ(got ? std::string("downloaded") : got.error().text,
              std::string("network request timed out: the download took longer than ") + expected)
        << length;
  }
}

TEST_F(Updates, ADrippingManifestEndsTheCheckAfterTwentySeconds) {
  publish("calvora-9.0.0.tar.gz", program_entries("9.0.0"), "9.0.0");
  // The first check stores 9.0.0 in the slot.
  ASSERT_NE(text(invoke("update_check")), "null");
  std::string manifest = json{{"version", "9.1.0"}, {"url", s.url("/files/p.tar.gz")}, {"signature", "c2ln"}}.dump();
  s.control({{"manifest", {{"status", 200}, {"body", manifest}, {"trickle", 0.5}}}});
  // A check through the command uses the configured manifest limit, which is reported as 20 s.
  EXPECT_EQ(text(invoke("update_check")), "fail network request timed out: the answer took longer than 20 s");
  // The failed check kept what the last one found.
  EXPECT_EQ(install(), "null");
  // The stored 9.0.0, not the dripping 9.1.0, is what got installed.
  EXPECT_EQ(read_text(folder / "VERSION"), "9.0.0\n");
}

// The administrator-step helper, built with the tests' configuration and an
// install folder of its own, replaces that folder and no other.
TEST(UpdateHelper, ReplacesOnlyItsOwnInstallFolder) {
  StandIn s;
  Signer signer = Signer::of_build();
  auto program_folder = [](const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "calvora") << "#!/bin/sh\necho 1.4.5\n";
    fs::permissions(dir / "calvora", fs::perms(0755));
    std::ofstream(dir / "VERSION") << "1.4.5\n";
    std::ofstream(dir / "INSTALLED-FILES") << "VERSION\ncalvora\n";
  };
  // own is the folder the helper was built to replace; named is a second program folder, passed on
  // the command line.
  fs::path own = UPDATE_HELPER_TEST_FOLDER, named = s.dir() / "named" / "calvora-app";
  program_folder(own);
  program_folder(named);
  std::string before = tree_hash(named);
  fs::path pkg = s.dir() / "p.tar.gz";
  make_package(pkg, program_entries("9.0.0"));
  // The signature file holds the base64 text that Signer::sign returns.
  std::ofstream(s.dir() / "p.sig") << signer.sign(pkg);
  // Runs the helper with the package and signature plus `args`, merging stderr into the output,
  // and returns the exit status, or -1 when it did not exit normally, followed by that output.
  auto helper = [&](const std::string& args) {
    std::string command = std::string(UPDATE_HELPER_TEST) + " " + pkg.string() + " " + (s.dir() / "p.sig").string() +
                          " " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    int status = p ? pclose(p) : -1;
    return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " + out;
  };
  // A folder and program named by the caller are not taken.
  EXPECT_EQ(helper(named.string() + " calvora 9.0.0"),
            "1 calvora-update-helper: usage: calvora-update-helper PACKAGE SIGNATURE VERSION\n");
  EXPECT_EQ(tree_hash(named), before);
  EXPECT_EQ(read_text(own / "VERSION"), "1.4.5\n");
  // Given only the version, the helper exits 0 without output and updates its own folder.
  EXPECT_EQ(helper("9.0.0"), "0 ");
  EXPECT_EQ(read_text(own / "VERSION"), "9.0.0\n");
  EXPECT_EQ(tree_hash(named), before);
  // The helper's folder lies outside the StandIn folder, so it is removed here.
  fs::remove_all(own.parent_path());
}

}  // namespace
}  // namespace clv::update
