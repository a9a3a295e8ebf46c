// The update platform: finding a newer release in the maker's manifest,
// downloading its package, checking its signature and installing it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ipc/call.h"
#include "update/fetch.h"
#include "update/manifest.h"

namespace clv::update {

inline constexpr std::string_view kManifestPath = "/calvora/latest.json";
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

struct UpdateSettings {
  std::string manifest_url;
  std::string ca_file;  // empty: the system's trust store
  std::string pubkey;   // base64 of the minisign public-key file
  std::string running_version;
  std::size_t max_package_bytes = 0;
  std::chrono::seconds stall{30};
  // The manifest as long as the other requests to the maker's server; a
  // package a minute and the time its length takes at a slow line's speed.
  TimeLimit manifest_limit{std::chrono::seconds(20)};
  TimeLimit package_limit{std::chrono::seconds(60), 64 << 10};
  std::filesystem::path folder;  // the install folder to replace
  std::string executable;        // the program's file name inside it
};

// The settings of this program: the build's targets and the configuration.
UpdateSettings update_settings(const ipc::Json& config);

// Blocking: the newer release the manifest offers, none, or the failure text.
Result<std::optional<Release>> check_for_update(const UpdateSettings& settings);

using OnPiece = std::function<void(std::size_t piece, std::optional<std::uint64_t> total)>;

// Blocking: downloads the release's package and checks its signature.
Result<std::vector<std::uint8_t>> download_release(const UpdateSettings& settings, const Release& release,
                                                   const OnPiece& on_piece);

// Blocking: installs a verified package in place of the install folder,
// through the administrator step when this process cannot write there.
Status install_release(const UpdateSettings& settings, const Release& release, const std::vector<std::uint8_t>& package);

}  // namespace clv::update
