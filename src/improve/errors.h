// Error records: how often an error of a kind happened at a source place,
// per month of the usage record.
#pragma once

#include <string>
#include <string_view>

#include "improve/record.h"

namespace clv::improve {

inline constexpr std::size_t kMaxErrorKeys = 30;

// "{name}@{file}:{line}:{column}" when the place is a bare script or source
// file name with its line and column, else "{name}@other". Names outside the
// known list become "Error".
std::string error_record_key(std::string_view name, std::string_view place);

// Adds the key to the month's errors, or counts it once more (capped). False
// without consent or when the month already holds 30 other keys. The caller
// holds the store's lock.
bool record_error_once(Stored& record, const std::string& key, const std::string& month, const std::string& version);

}  // namespace clv::improve
