#include "dimse/dataset_guard.h"

#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <vector>

namespace clv::dimse {

namespace {

// The encoding of sequences and items (PS3.5 7.5).
constexpr std::uint16_t kItemGroup = 0xFFFE;
constexpr std::uint16_t kItemTag = 0xE000;
constexpr std::uint16_t kItemDelimitationTag = 0xE00D;
constexpr std::uint16_t kSequenceDelimitationTag = 0xE0DD;
constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFF;
// Pixel Data and its float forms: never read as sequences of data sets.
constexpr std::uint16_t kPixelGroup = 0x7FE0;
constexpr std::uint16_t kPixelDataElement = 0x0010;
// Tag and a 32-bit length: items and delimiters in every encoding, elements in implicit VR.
constexpr std::size_t kShortHeader = 8;
// Tag, VR, two reserved bytes and a 32-bit length (explicit VR, PS3.5 7.1.2).
constexpr std::size_t kLongHeader = 12;
constexpr DataSetEncoding kImplicitLittle{false, false};
// Directory Record Type, a code string of at most 16 bytes: DCMTK's reader of
// directory records throws std::out_of_range on one of 33 bytes or more.
constexpr std::uint16_t kDirectoryGroup = 0x0004;
constexpr std::uint16_t kDirectoryRecordTypeElement = 0x1430;
constexpr std::uint32_t kMaxCodeString = 16;

enum class Kind : std::uint8_t { DataSet, Sequence, Fragments };

struct Frame {
  Kind kind = Kind::DataSet;
  bool closed_by_length = true;  // false: its delimiter closes it, and `end` only bounds it
  DataSetEncoding encoding;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Header {
  std::uint16_t group = 0, element = 0;
  char vr[3] = {0, 0, 0};  // explicit VR only
  std::uint32_t length = 0;
  std::size_t size = 0;
};

std::string tag_text(std::uint16_t g, std::uint16_t e) { return fmt::format("({:04X},{:04X})", g, e); }

bool is_vr(const Header& h, const char* name) { return h.vr[0] == name[0] && h.vr[1] == name[1]; }

class Walk {
 public:
  Walk(std::span<const std::uint8_t> bytes, DataSetEncoding encoding, PixelDataShape* pixels = nullptr)
      : bytes_(bytes), pixels_(pixels) {
    stack_[0] = {Kind::DataSet, true, encoding, 0, bytes.size()};
  }

  Status run() {
    for (;;) {
      const Frame& f = stack_[top_];
      if (pos_ == f.end) {
        if (!f.closed_by_length) return fail(unclosed(f));
        if (top_ == 0) return done();
        pop();
        continue;
      }
      Status s = f.kind == Kind::DataSet ? element(f) : item(f);
      if (!s) return s;
      if (finished_) return done();
    }
  }

 private:
  std::uint16_t u16(std::size_t at, bool big) const {
    const std::uint8_t* p = bytes_.data() + at;
    return static_cast<std::uint16_t>(big ? (p[0] << 8 | p[1]) : (p[0] | p[1] << 8));
  }
  std::uint32_t u32(std::size_t at, bool big) const {
    std::uint32_t hi = u16(at + (big ? 0 : 2), big), lo = u16(at + (big ? 2 : 0), big);
    return hi << 16 | lo;
  }

  // One element of a data set (or the delimiter of the item that holds it).
  Status element(const Frame& f) {
    std::size_t left = f.end - pos_;
    if (left < kShortHeader) {
      if (top_ != 0) return fail(fmt::format("Data set ends inside an element header (byte {})", pos_));
      finished_ = true;  // a short tail after the last element
      return done();
    }
    Header h = header(f.encoding);
    if (h.size > left) return fail(fmt::format("Data set ends inside an element header (byte {})", pos_));
    if (h.group == kItemGroup) {
      if (h.element == kItemDelimitationTag && !f.closed_by_length) {  // the data set of an item
        pos_ += kShortHeader;
        pop();
        return done();
      }
      return fail(fmt::format("Unexpected {} in a data set (byte {})", tag_text(h.group, h.element), pos_));
    }
    const std::size_t start = pos_;
    const bool own_pixels = top_ == 0 && h.group == kPixelGroup && h.element == kPixelDataElement;
    if (h.length == kUndefinedLength) {
      pos_ += h.size;
      bool fragments = h.group == kPixelGroup && h.element == kPixelDataElement &&
                       (!f.encoding.explicit_vr || is_vr(h, "OB") || is_vr(h, "OW"));
      if (own_pixels && fragments && pixels_) {
        pixels_->kind = PixelDataShape::Encapsulated;
        fragments_seen_ = 0;
      }
      // An undefined-length UN holds implicit VR little endian (PS3.5 6.2.2).
      DataSetEncoding inner = f.encoding.explicit_vr && is_vr(h, "UN") ? kImplicitLittle : f.encoding;
      return push({fragments ? Kind::Fragments : Kind::Sequence, false, inner, start, f.end});
    }
    std::size_t value = pos_ + h.size;
    if (h.length > f.end - value)
      return fail(fmt::format("Element {} declares {} bytes, but {} remain (byte {})", tag_text(h.group, h.element),
                              h.length, f.end - value, start));
    if (own_pixels && pixels_) pixels_->kind = PixelDataShape::Native;
    if (h.group == kDirectoryGroup && h.element == kDirectoryRecordTypeElement && h.length > kMaxCodeString)
      return fail(fmt::format("Directory Record Type {} of {} bytes, more than a code string holds (byte {})",
                              tag_text(h.group, h.element), h.length, start));
    if ((f.encoding.explicit_vr && is_vr(h, "SQ")) || holds_items(f, h, value)) {
      pos_ = value;
      return push({Kind::Sequence, true, f.encoding, start, value + h.length});
    }
    pos_ = value + h.length;
    return done();
  }

  // One item of a sequence or of fragments (or the sequence's delimiter).
  Status item(const Frame& f) {
    const std::size_t start = pos_;
    if (f.end - pos_ < kShortHeader) return fail(fmt::format("Data set ends inside an item header (byte {})", pos_));
    std::uint16_t g = u16(pos_, f.encoding.big_endian), e = u16(pos_ + 2, f.encoding.big_endian);
    std::uint32_t length = u32(pos_ + 4, f.encoding.big_endian);
    pos_ += kShortHeader;
    if (g == kItemGroup && e == kSequenceDelimitationTag && !f.closed_by_length) {
      pop();
      return done();
    }
    if (g != kItemGroup || e != kItemTag)
      return fail(fmt::format("Expected an item, found {} (byte {})", tag_text(g, e), start));
    if (length == kUndefinedLength) {
      if (f.kind == Kind::Fragments) return fail(fmt::format("Fragment of undefined length (byte {})", start));
      return push({Kind::DataSet, false, f.encoding, start, f.end});
    }
    if (length > f.end - pos_)
      return fail(fmt::format("Item declares {} bytes, but {} remain (byte {})", length, f.end - pos_, start));
    if (f.kind == Kind::Fragments) {
      // The first item is the Basic Offset Table; the codestream begins in the second.
      if (top_ == 1 && pixels_ && pixels_->kind == PixelDataShape::Encapsulated && ++fragments_seen_ == 2)
        pixels_->first_fragment = bytes_.subspan(pos_, length);
      pos_ += length;
      return done();
    }
    return push({Kind::DataSet, true, f.encoding, start, pos_ + length});
  }

  Header header(DataSetEncoding enc) const {
    Header h;
    h.group = u16(pos_, enc.big_endian);
    h.element = u16(pos_ + 2, enc.big_endian);
    if (!enc.explicit_vr || h.group == kItemGroup) {
      h.length = u32(pos_ + 4, enc.big_endian);
      h.size = kShortHeader;
      return h;
    }
    h.vr[0] = static_cast<char>(bytes_[pos_ + 4]);
    h.vr[1] = static_cast<char>(bytes_[pos_ + 5]);
    // The length field's size as DCMTK's reader takes it, non-standard VRs included.
    if (DcmVR(h.vr).usesExtendedLengthEncoding()) {
      h.size = kLongHeader;
      if (pos_ + kLongHeader <= bytes_.size()) h.length = u32(pos_ + 8, enc.big_endian);
    } else {
      h.size = kShortHeader;
      h.length = u16(pos_ + 6, enc.big_endian);
    }
    return h;
  }

  // Implicit VR gives no VR: a tag the dictionary knows as a sequence is one,
  // whatever its value holds (DCMTK reads items from it, past a value too
  // short for one), and a value that begins with an item tag is taken for a
  // sequence unless the dictionary knows its tag as something else.
  bool holds_items(const Frame& f, const Header& h, std::size_t value) const {
    if (f.encoding.explicit_vr || h.group == kPixelGroup) return false;
    DcmEVR vr = DcmTag(h.group, h.element).getEVR();
    if (vr == EVR_SQ) return true;
    if (h.length < kShortHeader) return false;
    if (u16(value, f.encoding.big_endian) != kItemGroup || u16(value + 2, f.encoding.big_endian) != kItemTag)
      return false;
    return vr == EVR_UN || vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B;
  }

  Status push(const Frame& f) {
    if (f.kind != Kind::DataSet && ++depth_ > kMaxSequenceDepth)
      return fail(fmt::format("Sequences nest deeper than {} levels (byte {})", kMaxSequenceDepth, f.start));
    stack_[++top_] = f;
    return done();
  }

  void pop() {
    if (stack_[top_].kind != Kind::DataSet) --depth_;
    --top_;
  }

  static std::string unclosed(const Frame& f) {
    return fmt::format("{} from byte {} ends without its delimiter", f.kind == Kind::DataSet ? "Item" : "Sequence",
                       f.start);
  }

  std::span<const std::uint8_t> bytes_;
  PixelDataShape* pixels_ = nullptr;
  int fragments_seen_ = 0;
  std::size_t pos_ = 0;
  bool finished_ = false;
  // The data set, then at most a sequence and one of its items per level.
  std::array<Frame, 2 * kMaxSequenceDepth + 1> stack_;
  std::size_t top_ = 0;
  std::size_t depth_ = 0;
};

// Raw deflate (PS3.5 A.5), bounded; a stream cut short gives what it held.
Result<std::vector<std::uint8_t>> inflate_data_set(std::span<const std::uint8_t> bytes, std::size_t max) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("Cannot start inflating the deflated data set");
  std::vector<std::uint8_t> out;
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (out.size() >= max) {
      // One byte past the limit tells a stream of exactly `max` bytes from a longer one.
      std::uint8_t probe;
      z.next_out = &probe;
      z.avail_out = 1;
      rc = inflate(&z, Z_NO_FLUSH);
      if (z.avail_out == 0) {
        inflateEnd(&z);
        return fail(fmt::format("Deflated data set inflates to more than {} bytes", max));
      }
      break;
    }
    std::size_t have = out.size();
    std::size_t grow = std::min(std::max<std::size_t>(have, 64 * 1024), max - have);
    out.resize(have + grow);
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(grow);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(have + grow - z.avail_out);
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK)
    return fail(fmt::format("Deflated data set cannot be inflated: {}", z.msg ? z.msg : "zlib error"));
  return out;
}

}  // namespace

Status check_dataset_structure(std::span<const std::uint8_t> bytes, DataSetEncoding encoding) {
  return Walk(bytes, encoding).run();
}

Status check_dataset_structure(std::span<const std::uint8_t> bytes, DataSetEncoding encoding,
                               PixelDataShape* pixels) {
  return Walk(bytes, encoding, pixels).run();
}

Status check_dataset_structure(std::span<const std::uint8_t> bytes, E_TransferSyntax xfer, std::size_t max_inflated,
                               PixelDataShape* pixels) {
  DcmXfer x(xfer);
  DataSetEncoding encoding{x.isExplicitVR(), x.isBigEndian()};
  if (x.getStreamCompression() == ESC_none) return Walk(bytes, encoding, pixels).run();
  auto inflated = inflate_data_set(bytes, max_inflated);
  if (!inflated) return inflated.error();
  Status s = Walk(*inflated, encoding, pixels).run();
  if (pixels) pixels->first_fragment = {};  // the inflated copy ends here
  return s;
}

}  // namespace clv::dimse
