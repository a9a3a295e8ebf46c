// The two paths of read_archive, shared between its sources.
#pragma once

#include "archive/child_process.h"
#include "archive/reader.h"

namespace clv::archive::detail {

// Adds an entry unless the budget is full; false (and truncated) when full.
inline bool add_entry(ArchiveListing& listing, ArchiveEntry entry, const ArchiveReadOptions& options) {
  if (listing.entries.size() >= options.max_entries) {
    listing.truncated = true;
    return false;
  }
  listing.entries.push_back(std::move(entry));
  return true;
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// `fd` is the archive, open and checked to be a regular file; it is closed by
// the call. The library runs in a child process with `limits` (the defaults
// when none).
Result<ArchiveListing> read_rar(int fd, const std::string& path, const std::string& display,
                                const std::optional<std::string>& password, const ArchiveReadOptions& options,
                                const ChildLimits* limits = nullptr);

// `fd` is open at offset 0; it is closed by the call.
Result<ArchiveListing> read_tar_or_gzip(int fd, bool gzip, const std::string& display, const ArchiveReadOptions& options);

}  // namespace clv::archive::detail
