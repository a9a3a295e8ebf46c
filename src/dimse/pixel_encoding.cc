#include "dimse/pixel_encoding.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>

#include "dimse/little_endian.h"

namespace clv::dimse {

namespace {

enum class Family { Native, JpegDct, JpegLossless, JpegLs, Jpeg2000, Rle, Mpeg, Unknown };

struct SyntaxFamily {
  std::string_view uid;
  Family family;
};

// The syntaxes the receiver accepts and their relatives; a syntax not listed is not checked.
constexpr std::array<SyntaxFamily, 19> kFamilies = {{
    {"1.2.840.10008.1.2", Family::Native},
    {"1.2.840.10008.1.2.1", Family::Native},
    {"1.2.840.10008.1.2.1.99", Family::Native},
    {"1.2.840.10008.1.2.2", Family::Native},
    {"1.2.840.10008.1.2.4.50", Family::JpegDct},
    {"1.2.840.10008.1.2.4.51", Family::JpegDct},
    {"1.2.840.10008.1.2.4.57", Family::JpegLossless},
    {"1.2.840.10008.1.2.4.70", Family::JpegLossless},
    {"1.2.840.10008.1.2.4.80", Family::JpegLs},
    {"1.2.840.10008.1.2.4.81", Family::JpegLs},
    {"1.2.840.10008.1.2.4.90", Family::Jpeg2000},
    {"1.2.840.10008.1.2.4.91", Family::Jpeg2000},
    {"1.2.840.10008.1.2.5", Family::Rle},
    {"1.2.840.10008.1.2.4.100", Family::Mpeg},
    {"1.2.840.10008.1.2.4.102", Family::Mpeg},
    {"1.2.840.10008.1.2.4.103", Family::Mpeg},
    {"1.2.840.10008.1.2.4.104", Family::Mpeg},
    {"1.2.840.10008.1.2.4.105", Family::Mpeg},
    {"1.2.840.10008.1.2.4.106", Family::Mpeg},
}};

Family family_of(std::string_view ts) {
  while (!ts.empty() && (ts.back() == '\0' || ts.back() == ' ')) ts.remove_suffix(1);
  for (const auto& f : kFamilies)
    if (f.uid == ts) return f.family;
  return Family::Unknown;
}

std::string_view name_of(Family f) {
  switch (f) {
    case Family::Native: return "native Pixel Data";
    case Family::JpegDct: return "a JPEG (DCT) codestream";
    case Family::JpegLossless: return "a JPEG lossless codestream";
    case Family::JpegLs: return "a JPEG-LS codestream";
    case Family::Jpeg2000: return "a JPEG 2000 codestream";
    case Family::Rle: return "RLE segments";
    case Family::Mpeg: return "an MPEG stream";
    case Family::Unknown: break;
  }
  return "a codestream of no known kind";
}

// JPEG markers (ITU T.81 B.1.1.3, T.87 for SOF55).
constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kJpegLsFrame = 0xF7;
constexpr std::uint8_t kDefineHuffman = 0xC4, kJpegReserved = 0xC8, kDefineArithmetic = 0xCC;

bool is_frame_marker(std::uint8_t m) {
  return (m >= 0xC0 && m <= 0xCF && m != kDefineHuffman && m != kJpegReserved && m != kDefineArithmetic) ||
         m == kJpegLsFrame;
}

// The family of a JPEG stream by its first start-of-frame marker; Unknown
// when the fragment ends before one.
Family jpeg_family(std::span<const std::uint8_t> b) {
  std::size_t p = 2;  // after the start of image
  while (p + 1 < b.size()) {
    if (b[p] != kMarker) return Family::Unknown;
    std::uint8_t m = b[p + 1];
    if (m == kMarker) {  // fill byte
      ++p;
      continue;
    }
    if (is_frame_marker(m)) {
      if (m == kJpegLsFrame) return Family::JpegLs;
      // SOF3, SOF7, SOF11, SOF15: lossless processes; the rest are DCT.
      return (m & 0x03) == 0x03 ? Family::JpegLossless : Family::JpegDct;
    }
    if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) {  // standalone markers
      p += 2;
      continue;
    }
    if (p + 3 >= b.size()) return Family::Unknown;
    p += 2 + (std::size_t{b[p + 2]} << 8 | b[p + 3]);
  }
  return Family::Unknown;
}

// What the first fragment holds, by its first bytes; Unknown when they are
// of none of these kinds (or too few to tell).
Family fragment_family(std::span<const std::uint8_t> b) {
  if (b.size() >= 2 && b[0] == kMarker && b[1] == kStartOfImage) return jpeg_family(b);
  // A JPEG 2000 codestream (SOC, SIZ) or a JP2 file's signature box.
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51) return Family::Jpeg2000;
  static constexpr std::array<std::uint8_t, 8> kJp2 = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
  if (b.size() >= kJp2.size() && std::equal(kJp2.begin(), kJp2.end(), b.begin())) return Family::Jpeg2000;
  // MPEG start codes: a sequence header or an H.264 NAL unit.
  if (b.size() >= 3 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || (b.size() >= 4 && b[2] == 0 && b[3] == 1)))
    return Family::Mpeg;
  // An RLE header (PS3.5 G.5): 1 to 15 segments, the first just after the 64-byte header.
  if (b.size() >= 64) {
    std::uint32_t segments = le32(b.data()), first = le32(b.data() + 4);
    if (segments >= 1 && segments <= 15 && first == 64) return Family::Rle;
  }
  return Family::Unknown;
}

}  // namespace

Status check_pixel_encoding(const PixelDataShape& pixels, std::string_view transfer_syntax) {
  if (pixels.kind == PixelDataShape::Absent) return done();
  Family want = family_of(transfer_syntax);
  if (want == Family::Unknown) return done();
  bool native_wanted = want == Family::Native;
  if (native_wanted != (pixels.kind == PixelDataShape::Native))
    return fail(fmt::format("Pixel Data is {} under transfer syntax {}, which holds {}",
                            pixels.kind == PixelDataShape::Native ? "native" : "encapsulated", transfer_syntax,
                            name_of(want)));
  if (native_wanted) return done();
  Family found = fragment_family(pixels.first_fragment);
  if (found == Family::Unknown || found == want) return done();
  return fail(fmt::format("the first fragment of Pixel Data holds {}, not {} as transfer syntax {} says",
                          name_of(found), name_of(want), transfer_syntax));
}

}  // namespace clv::dimse
