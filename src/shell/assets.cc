/*
 * Serves the compiled-in front end by path: the table finds the entry with exactly that path,
 * brotli-decompresses its slice of the shared blob into a fresh buffer, and labels the result with
 * a MIME type chosen from the path's extension. Lookup is a linear scan, and the MIME type is
 * worked out only after decompression succeeds.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace clv::shell {

// Matching is exact and case-sensitive, with no normalisation, so "/Index.html" or "index.html"
// finds nothing.
std::optional<Asset> AssetTable::find(std::string_view path) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const AssetEntry& e) { return path == e.path; });
  if (it == entries_.end()) return std::nullopt;
  Asset asset;
  asset.bytes.resize(it->size);
  std::size_t out_size = it->size;
  // The buffer is sized to the recorded unpacked size, and a failed decode or any other output
  // length gives no asset at all rather than a partial one.
  if (BrotliDecoderDecompress(it->packed_size, blob_ + it->offset, &out_size, asset.bytes.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != it->size) {
    return std::nullopt;
  }
  asset.mime = mime_type_for(path);
  return asset;
}

std::string mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  // The text after the last dot, lowercased, picks the type: "/img/Logo.PNG" gives "png" and so
  // "image/png". A path without a dot gives "".
  std::string ext = dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain; charset=utf-8"},
      {"pdf", "application/pdf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"pfb", "application/x-font-type1"},
      {"bcmap", "application/octet-stream"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  // Unknown or empty extensions fall back to this generic type.
  return "application/octet-stream";
}

}  // namespace clv::shell
