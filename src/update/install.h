// Installing a verified update package: a gzip-compressed tar of the whole
// install folder, unpacked beside it, checked, then swapped in by rename. Only
// a folder that holds nothing but the program's recorded files is replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"

namespace clv::update {

// The file in the package's root that names its version.
inline constexpr std::string_view kVersionFile = "VERSION";

struct InstallRequest {
  std::filesystem::path folder;  // the install folder to replace
  std::string executable;        // its program's file name, which the package must hold
  std::string version;           // the version the manifest announced
};

// The program's file name in its folder.
inline constexpr std::string_view kProgramName = "calvora";

// The folder this build installs the program into; the administrator step
// replaces this folder and no other.
std::filesystem::path fixed_install_folder();

// Refuses a `folder` holding anything its install record does not list.
// Otherwise unpacks `package` into a new sibling of `folder`, checks that it
// holds the executable and a version file naming `version`, records its
// files and swaps it in; the old files are then removed by their record. On
// any failure `folder` is left exactly as it was and the sibling is removed.
Status install_package(std::span<const std::uint8_t> package, const InstallRequest& request);

// Whether this process may replace `folder` itself (its parent is writable).
bool can_replace(const std::filesystem::path& folder);

// The fixed argument vector that runs the privileged installer through
// pkexec; the folder is the helper's own fixed one, never named here.
std::vector<std::string> elevated_install_argv(const std::string& package_file, const std::string& signature_file,
                                               const std::string& version);

// Runs `argv` (no shell) and waits; a failure when it cannot start or ends
// other than with 0.
Status run_elevated(const std::vector<std::string>& argv);

}  // namespace clv::update
