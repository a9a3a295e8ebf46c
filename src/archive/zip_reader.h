// ZIP files read in place: the member keys the folder scan lists, and one
// member's bytes at a time. Every call opens the file afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/bytes.h"
#include "ipc/result.h"

namespace clv::archive {

// The largest member zip_entry unpacks.
inline constexpr std::uint64_t kMaxMemberSize = 536870912;  // 512 MiB

// "<zip path>::zip::<index>::zip::<member base name>" for every member worth
// loading, in directory order; stops once `quota` keys are listed (the first
// qualifying member is always taken). A file that is not a readable ZIP gives
// nothing. `follow_links`: whether the path itself may be a symbolic link.
std::vector<std::string> list_zip_members(const std::string& path, std::size_t quota, bool follow_links = true);

// The unpacked bytes of member `index`, with the password given (or, when
// none is given, the one remembered for the path). Failure texts are the
// page's: "ZIP_PASSWORD", "ZIP_WRONG_PASSWORD" or a Thai message.
Result<Bytes> read_zip_member(const std::string& path, std::uint64_t index, std::optional<std::string> password,
                              std::uint64_t max_size = kMaxMemberSize);

}  // namespace clv::archive
