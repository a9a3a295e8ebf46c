// The update manifest at "/calvora/latest.json" on the maker's server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipc/result.h"

namespace clv::update {

// The keys under which this build's package is looked up in `platforms`, in order.
inline constexpr std::string_view kPlatformKeys[] = {"linux-x86_64-tar", "linux-x86_64"};

// A release the manifest offers.
struct Release {
  std::string version;
  std::string notes;                // "" when the manifest has none
  std::optional<std::string> date;  // YYYY-MM-DD as `pub_date` writes it
  std::string url;
  std::string signature;
};

// The manifest's release when it is newer than `running`, none when it is
// not; a failure when the manifest is not one.
Result<std::optional<Release>> read_manifest(std::string_view text, std::string_view running);

// The calendar date of an RFC 3339 date and time, in the offset it is written in.
std::optional<std::string> rfc3339_date(std::string_view text);

}  // namespace clv::update
