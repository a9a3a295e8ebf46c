/*
 * Builds update-package fixtures by running shell commands and calling libsodium: minisign makes
 * key pairs and signatures, make_package.py writes tar.gz archives from a JSON entry list, and
 * libsodium supplies base64 and a BLAKE2b hash. A Signer keeps the folder that holds key.pub and
 * key.sec, plus the base64 of key.pub, so each signing needs only that folder. tree_hash reduces a
 * whole folder to one string, so tests can check that an install left it unchanged.
 */
#include "packages.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "stand_in.h"

namespace clv::update::testing {

namespace fs = std::filesystem;
using online::testing::run_shell;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64(const std::string& bytes) {
  // The encoded length counts a trailing NUL, which the resize drops: 3 bytes give a length of 5
  // and leave four characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

Signer::Signer(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir);
  // -W leaves the secret key without a password, so later signing runs without a prompt; -f
  // overwrites an existing pair.
  run_shell("minisign -G -f -W -p " + (dir / "key.pub").string() + " -s " + (dir / "key.sec").string() + " >/dev/null");
  pubkey_ = base64(read_text(dir / "key.pub"));
}

Signer Signer::of_build() {
  Signer s;
  // Uses the key made for the build and generates nothing, which is why the default constructor is
  // kept private for this path.
  s.dir_ = TEST_UPDATE_KEY_DIR;
  s.pubkey_ = base64(read_text(s.dir_ / "key.pub"));
  return s;
}

std::string Signer::sign(const fs::path& file, bool legacy) const {
  fs::path sig = file.string() + ".minisig";
  // -l makes a legacy signature; the .minisig is written beside the signed file, and its whole
  // text comes back in base64.
  run_shell("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / "key.sec").string() + " -x " +
            sig.string() + " -t 'calvora test package' -m " + file.string() + " >/dev/null");
  return base64(read_text(sig));
}

void make_package(const fs::path& out, const nlohmann::json& entries) {
  fs::path spec = out.string() + ".json";
  // The entry list passes through a temporary spec file next to `out`; if the script fails,
  // run_shell throws before that file is removed.
  std::ofstream(spec) << entries.dump();
  run_shell("/usr/bin/python3 " STAND_IN_DIR "/make_package.py " + out.string() + " " + spec.string());
  fs::remove(spec);
}

nlohmann::json program_entries(const std::string& version) {
  return nlohmann::json::array({
      {{"name", "./calvora"}, {"data", "#!/bin/sh\necho " + version + "\n"}, {"mode", 0755}},
      {{"name", "./VERSION"}, {"data", version + "\n"}},
      {{"name", "./lib"}, {"type", "dir"}},
      {{"name", "./lib/libclv.so." + version}, {"data", "library " + version}},
      {{"name", "./lib/libclv.so"}, {"type", "symlink"}, {"target", "libclv.so." + version}},
  });
}

std::string tree_hash(const fs::path& dir) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // lstat keeps links from being followed; each line holds the relative path, the full st_mode
    // in decimal, then a link's target or a regular file's bytes, and directories add nothing
    // more.
    struct stat st{};
    lstat(e.path().c_str(), &st);
    std::string line = fs::relative(e.path(), dir).string() + " " + std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) line += fs::read_symlink(e.path()).string();
    else if (S_ISREG(st.st_mode)) line += read_text(e.path());
    lines.push_back(line);
  }
  // Sorting makes the hash independent of directory iteration order; times and owners are not part
  // of it, so only names, modes, targets and contents count.
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  unsigned char hash[32];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(all.data()), all.size(), nullptr, 0);
  return base64(std::string(reinterpret_cast<char*>(hash), sizeof hash));
}

}  // namespace clv::update::testing
