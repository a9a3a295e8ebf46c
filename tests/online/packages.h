// Update packages made at test time: a minisign key pair, tar.gz packages
// from a list of entries, their signatures, and a hash of a whole folder tree.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace clv::update::testing {

class Signer {
 public:
  // A new key pair in `dir`.
  explicit Signer(const std::filesystem::path& dir);
  // The key of the test build, whose public half its configuration holds.
  static Signer of_build();
  // Base64 of the public-key file, as the configuration holds it.
  const std::string& pubkey() const { return pubkey_; }
  // Base64 of the .minisig file for `file`; `legacy` signs the data itself.
  std::string sign(const std::filesystem::path& file, bool legacy = false) const;

 private:
  Signer() = default;
  std::filesystem::path dir_;
  std::string pubkey_;
};

// Writes a tar.gz of `entries` (see make_package.py) to `out`.
void make_package(const std::filesystem::path& out, const nlohmann::json& entries);

// The entries of a good package of `version` holding the program "calvora".
nlohmann::json program_entries(const std::string& version);

// A hash of every name, type, mode, link target and content under `dir`.
std::string tree_hash(const std::filesystem::path& dir);

std::string read_text(const std::filesystem::path& file);
std::string base64(const std::string& bytes);

}  // namespace clv::update::testing
