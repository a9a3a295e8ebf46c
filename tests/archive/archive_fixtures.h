// What the archive-reader tests share: reading options as the commands use
// them, and short views of a listing.
#pragma once

#include <string>
#include <vector>

#include "fixtures.h"
#include "archive/reader.h"

namespace clv::testing {

inline archive::ArchiveReadOptions options(std::size_t max_entries = 20000) {
  archive::ArchiveReadOptions o;
  o.entry_name = archive::archive_entry_name;
  o.keep_entry = archive::is_dicom_part10;
  o.max_entries = max_entries;
  return o;
}

inline std::vector<std::string> names(const archive::ArchiveListing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries) out.push_back(e.name);
  return out;
}

inline ByteVec entry_bytes(const archive::ArchiveListing& l, std::size_t i) {
  const auto& b = l.entries.at(i).bytes;
  return b ? ByteVec(b->data(), b->data() + b->size()) : ByteVec{};
}

inline std::string text_of(const Result<archive::ArchiveListing>& r) {
  return r ? std::string("(listing)") : r.error().text;
}

}  // namespace clv::testing
