// Reads one archive (RAR, tar, tar.gz, gzip) whole into memory and gives the
// entries worth keeping. A pure function of the file, the password and the
// options: no state, no locks. Either a listing or one text for the user.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ipc/bytes.h"
#include "ipc/result.h"

namespace clv::archive {

struct ArchiveReadOptions {
  // The name an entry is listed under, or none to leave it out.
  std::function<std::optional<std::string>(const std::string& stored_path)> entry_name;
  // Whether an entry is listed, from the start of its bytes.
  std::function<bool(std::span<const std::uint8_t> head)> keep_entry;
  std::uint64_t max_entry_size = 536870912;   // 512 MiB
  std::uint64_t max_total_size = 4294967296;  // 4 GiB unpacked in all
  std::size_t max_entries = 20000;
};

struct ArchiveEntry {
  std::string name;
  std::optional<Bytes> bytes;  // the whole entry, or none when it was too large to keep:
  std::string error;           // then the text its reading answers
};

struct ArchiveListing {
  std::vector<ArchiveEntry> entries;
  bool truncated = false;  // one more entry would have passed the budget
};

Result<ArchiveListing> read_archive(const std::string& path, const std::optional<std::string>& password,
                                    const ArchiveReadOptions& options);

// The rule every format names entries by: the last non-empty "/" piece, not
// hidden, not DICOMDIR, nothing under __MACOSX, at most 255 bytes.
std::optional<std::string> archive_entry_name(const std::string& stored_path);

// At least 132 bytes with "DICM" at offset 128.
bool is_dicom_part10(std::span<const std::uint8_t> head);

// How messages name an archive: its last path component.
std::string display_name(const std::string& path);
// "{} MB" below 1 GiB, "{} GB" from 1 GiB up, rounded down.
std::string size_text(std::uint64_t bytes);
std::string too_large_text(const std::string& display, std::uint64_t limit);
std::string entry_too_large_text(const std::string& display);

}  // namespace clv::archive
