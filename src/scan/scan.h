// Walks files, folders and discs for DICOM files, ZIP members and archives.
// Bounded in time, visits, depth and results; never fails on what it finds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace clv::scan {

struct ScanLimits {
  std::chrono::steady_clock::duration time = std::chrono::seconds(60);
  std::uint64_t visits = 200000;
  unsigned folder_depth = 11;  // folders are listed down to this depth
  std::size_t results = 20000;
};

struct ScanResult {
  std::vector<std::string> files;     // sorted DICOM files, then ZIP member keys in walk order
  std::vector<std::string> archives;  // RAR, tar, tgz, gz paths in walk order
  bool truncated = false;
  // Files left out because a name on their path is not UTF-8.
  std::size_t skipped_names = 0;
  // When the scan listed nothing: how many files it met, none of them DICOM
  // (0 for places that hold no file at all). None when it could not look at
  // everything it met (a place missing or unreadable, an entry that is no
  // plain file or folder, a bound reached), so nothing is claimed about it.
  std::optional<std::size_t> other_files;
};

ScanResult scan_paths(const std::vector<std::string>& paths, const ScanLimits& limits = {});

// At least 132 bytes with "DICM" at offset 128; a DICOMDIR never counts.
bool is_dicom_file(const std::string& path, bool follow_links = true);

// Path order: component by component, each compared byte by byte.
bool path_less(const std::string& a, const std::string& b);

}  // namespace clv::scan
