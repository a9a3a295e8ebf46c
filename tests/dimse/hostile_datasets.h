// Data sets written byte by byte, in any of the four encodings, for the
// cases DCMTK's writer never makes: sequences nested thousands deep, lengths
// that run past the end, streams cut short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dimse/dataset_guard.h"

namespace clv::test {

inline constexpr std::uint32_t kUndefined = 0xFFFFFFFF;

class DataSetWriter {
 public:
  explicit DataSetWriter(dimse::DataSetEncoding e) : enc_(e) {}

  // An element header; `vr` is written in explicit VR only.
  DataSetWriter& header(std::uint16_t g, std::uint16_t e, const char* vr, std::uint32_t length) {
    tag(g, e);
    if (!enc_.explicit_vr) return u32(length);
    bytes.push_back(static_cast<std::uint8_t>(vr[0]));
    bytes.push_back(static_cast<std::uint8_t>(vr[1]));
    if (long_vr(vr)) return u16(0).u32(length);
    return u16(static_cast<std::uint16_t>(length));
  }
  // A text element, padded with a space (a NUL for UI) to even length.
  DataSetWriter& text(std::uint16_t g, std::uint16_t e, const char* vr, std::string v) {
    if (v.size() % 2) v.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
    header(g, e, vr, static_cast<std::uint32_t>(v.size()));
    bytes.insert(bytes.end(), v.begin(), v.end());
    return *this;
  }
  DataSetWriter& sequence(std::uint16_t g, std::uint16_t e, std::uint32_t length = kUndefined) {
    return header(g, e, "SQ", length);
  }
  DataSetWriter& item(std::uint32_t length = kUndefined) { return tag(0xFFFE, 0xE000).u32(length); }
  DataSetWriter& end_item() { return tag(0xFFFE, 0xE00D).u32(0); }
  DataSetWriter& end_sequence() { return tag(0xFFFE, 0xE0DD).u32(0); }
  DataSetWriter& raw(const std::vector<std::uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }

  DataSetWriter& tag(std::uint16_t g, std::uint16_t e) { return u16(g).u16(e); }
  DataSetWriter& u16(std::uint16_t v) {
    if (enc_.big_endian) {
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
      bytes.push_back(static_cast<std::uint8_t>(v));
    } else {
      bytes.push_back(static_cast<std::uint8_t>(v));
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return *this;
  }
  DataSetWriter& u32(std::uint32_t v) {
    return enc_.big_endian ? u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v))
                           : u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16));
  }

  std::vector<std::uint8_t> bytes;

 private:
  static bool long_vr(const char* vr) {
    for (const char* l : {"OB", "OW", "SQ", "UN", "UT"})
      if (vr[0] == l[0] && vr[1] == l[1]) return true;
    return false;
  }
  dimse::DataSetEncoding enc_;
};

// Language Code Sequence (0008,0006): before the SOP UIDs, and a sequence in
// DCMTK's dictionary, so its reader goes into it in implicit VR too.
inline constexpr std::uint16_t kNestGroup = 0x0008, kNestElement = 0x0006;

// `depth` sequences, each the only element of its parent's one item, the
// innermost item holding `inner`; undefined lengths closed by delimiters, or
// defined lengths.
inline std::vector<std::uint8_t> nested_sequences(std::size_t depth, dimse::DataSetEncoding enc, bool defined,
                                                  const std::vector<std::uint8_t>& inner = {}) {
  DataSetWriter w(enc);
  const std::size_t sq_header = enc.explicit_vr ? 12 : 8, per_level = sq_header + 8;
  for (std::size_t i = 0; i < depth; ++i) {
    std::size_t content = (depth - 1 - i) * per_level + inner.size();
    w.sequence(kNestGroup, kNestElement, defined ? static_cast<std::uint32_t>(content + 8) : kUndefined);
    w.item(defined ? static_cast<std::uint32_t>(content) : kUndefined);
  }
  w.raw(inner);
  if (!defined)
    for (std::size_t i = 0; i < depth; ++i) w.end_item().end_sequence();
  return w.bytes;
}

}  // namespace clv::test
