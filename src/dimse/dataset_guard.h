// A data set from outside (a peer's message, a file to send) is walked once,
// element by element, before DCMTK's reader sees it: that reader recurses once
// per sequence level, so deep nesting exhausts the stack, and it reserves the
// length an element declares before reading it. The walk keeps its own stack
// of bounded size and looks only at element headers, jumping over values.
#pragma once

#include <cstdint>
#include <span>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include "ipc/result.h"

namespace clv::dimse {

// Sequences nested deeper than this are refused. Real objects (structured
// reports included) stay far below it; DCMTK's reader would need about 1 KiB
// of stack per level.
inline constexpr std::size_t kMaxSequenceDepth = 64;

struct DataSetEncoding {
  bool explicit_vr = true;
  bool big_endian = false;
};

// Done when sequences nest at most kMaxSequenceDepth deep, and every element,
// sequence and item ends within what surrounds it: its item, its sequence, the
// bytes. Otherwise the first fault, in English, with its byte offset.
// Undefined-length sequences and items must be closed by their delimiters; an
// undefined-length UN holds implicit VR little endian, as DICOM says; Pixel
// Data of undefined length holds fragments, which are not looked into. In
// implicit VR a defined-length value is walked as a sequence when the
// dictionary knows its tag as one, or when it begins with an item tag and the
// dictionary does not give its tag another VR. A tail
// shorter than an element header at the end of the data set is ignored. A
// Directory Record Type (0004,1430) longer than a code string (16 bytes),
// which DCMTK's reader throws on, is refused too.
Status check_dataset_structure(std::span<const std::uint8_t> bytes, DataSetEncoding encoding);

// What the walk saw of the data set's own Pixel Data (7FE0,0010): absent,
// native (a value of defined length) or encapsulated (fragments); and for
// fragments, the first one after the Basic Offset Table, where a codestream
// begins (empty when there is none, or when the walk ran on an inflated copy).
struct PixelDataShape {
  enum Kind { Absent, Native, Encapsulated } kind = Absent;
  std::span<const std::uint8_t> first_fragment;
};

Status check_dataset_structure(std::span<const std::uint8_t> bytes, DataSetEncoding encoding,
                               PixelDataShape* pixels);

inline constexpr std::size_t kMaxInflatedBytes = std::size_t{1} << 30;
// The same for a data set encoded in `xfer`; a deflated one is inflated for
// the walk, and refused when it inflates to more than `max_inflated` bytes.
Status check_dataset_structure(std::span<const std::uint8_t> bytes, E_TransferSyntax xfer,
                               std::size_t max_inflated = kMaxInflatedBytes, PixelDataShape* pixels = nullptr);

}  // namespace clv::dimse
