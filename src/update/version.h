// Semantic versions as the update manifest and the configuration write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clv::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};

// "1.4.5", "v1.4.5", "2.0.0-beta.2+build7"; none when not a semantic version.
std::optional<Version> parse_version(std::string_view text);

// Semantic-version precedence: negative, zero or positive.
int compare_versions(const Version& a, const Version& b);

}  // namespace clv::update
