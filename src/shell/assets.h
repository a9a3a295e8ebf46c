// The front end compiled into the program: a table from the path a page asks
// for to the brotli-compressed bytes. Nothing is ever read from disk.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace clv::shell {

struct AssetEntry {
  const char* path;
  std::size_t offset;
  std::size_t packed_size;
  std::size_t size;
};

struct Asset {
  std::vector<unsigned char> bytes;
  std::string mime;
};

class AssetTable {
 public:
  AssetTable() = default;
  template <std::size_t N>
  AssetTable(const AssetEntry (&entries)[N], const unsigned char* blob) : entries_(entries, N), blob_(blob) {}

  // The asset under exactly this path ("/index.html"), decompressed.
  std::optional<Asset> find(std::string_view path) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::span<const AssetEntry> entries_;
  const unsigned char* blob_ = nullptr;
};

// The MIME type served for a path, by its extension.
std::string mime_type_for(std::string_view path);

// The table generated from the built front end.
AssetTable embedded_assets();

}  // namespace clv::shell
