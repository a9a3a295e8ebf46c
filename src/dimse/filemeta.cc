/*
 * Builds a DICOM Part 10 file for a received data set, checks that a received data set is the
 * object its command names, and finds and reads the meta group of a file to be sent. The header is
 * written by hand in explicit VR little endian, with UIDs checked first. The check runs the
 * structure walk and the pixel-encoding check before DCMTK reads the data set. find_meta_group_end
 * yields the offset that read_file_meta takes as meta_end, so it must be called first.
 */
#include "dimse/filemeta.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <fmt/format.h>

#include "dimse/dataset.h"
#include "dimse/dataset_guard.h"
#include "dimse/little_endian.h"
#include "dimse/pixel_encoding.h"
#include "dimse/toolkit_guard.h"

namespace clv::dimse {

namespace {

// The meta group follows the 128-byte preamble and "DICM".
constexpr std::size_t kMetaGroupStart = 132;

// One explicit VR element with a 16-bit length; `pad` for odd lengths.
void put_short(ByteVec& out, std::uint16_t element, const char* vr, std::string_view value, char pad) {
  put16le(out, 0x0002);
  put16le(out, element);
  out.push_back(static_cast<std::uint8_t>(vr[0]));
  out.push_back(static_cast<std::uint8_t>(vr[1]));
  // The value is padded to an even length. For example, "1.2.3" (5 bytes) is written with length 6
  // and one `pad` byte.
  std::size_t len = value.size() + value.size() % 2;
  put16le(out, static_cast<std::uint16_t>(len));
  out.insert(out.end(), value.begin(), value.end());
  if (value.size() % 2) out.push_back(static_cast<std::uint8_t>(pad));
}

// Trims NUL and space padding, so a transfer syntax UID such as "1.2.840.10008.1.2\0" compares and
// checks without its pad.
std::string_view strip_trailing(std::string_view s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// Accepts 1 to 64 characters, each a digit or a dot; nothing else about the UID's form is checked.
bool uid_chars_ok(std::string_view uid) {
  if (uid.empty() || uid.size() > 64) return false;
  for (char c : uid)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return true;
}

// These VRs take the long explicit-VR header: two reserved bytes and a 32-bit length, 12 bytes in
// all instead of 8.
bool long_vr(std::uint8_t a, std::uint8_t b) {
  static constexpr const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
  for (const char* v : kLong)
    if (a == v[0] && b == v[1]) return true;
  return false;
}

}  // namespace

Result<ByteVec> file_meta_header(std::string_view sop_class, std::string_view sop_instance,
                                 std::string_view transfer_syntax) {
  std::string_view ts = strip_trailing(transfer_syntax);
  if (!uid_chars_ok(sop_class)) return fail(fmt::format("invalid Media Storage SOP Class UID \"{}\"", sop_class));
  if (!uid_chars_ok(sop_instance))
    return fail(fmt::format("invalid Media Storage SOP Instance UID \"{}\"", sop_instance));
  if (!uid_chars_ok(ts)) return fail(fmt::format("invalid Transfer Syntax UID \"{}\"", ts));
  ByteVec meta;
  // File Meta Information Version (0002,0001), OB with value 00 01: OB uses the long form, so two
  // zero reserved bytes come before the 32-bit length 2.
  put16le(meta, 0x0002);
  put16le(meta, 0x0001);
  meta.push_back('O');
  meta.push_back('B');
  put16le(meta, 0);
  put32le(meta, 2);
  meta.push_back(0x00);
  meta.push_back(0x01);
  put_short(meta, 0x0002, "UI", sop_class, '\0');
  put_short(meta, 0x0003, "UI", sop_instance, '\0');
  put_short(meta, 0x0010, "UI", ts, '\0');
  put_short(meta, 0x0012, "UI", kImplementationClassUid, '\0');
  put_short(meta, 0x0013, "SH", kImplementationVersion, ' ');
  // A zeroed 128-byte preamble. The reserve adds "DICM" (4) and the group length element (8-byte
  // header and 4-byte value).
  ByteVec out(128, 0);
  out.reserve(128 + 4 + 12 + meta.size());
  out.insert(out.end(), {'D', 'I', 'C', 'M'});
  // (0002,0000) UL holds the byte count of the elements after it, which is why `meta` is built
  // first and its size written here.
  put16le(out, 0x0002);
  put16le(out, 0x0000);
  out.push_back('U');
  out.push_back('L');
  put16le(out, 4);
  put32le(out, static_cast<std::uint32_t>(meta.size()));
  out.insert(out.end(), meta.begin(), meta.end());
  return out;
}

Result<ByteVec> build_file_meta(std::string_view sop_class, std::string_view sop_instance,
                                std::string_view transfer_syntax, std::span<const std::uint8_t> data_set) {
  auto head = file_meta_header(sop_class, sop_instance, transfer_syntax);
  if (!head) return head.error();
  head->reserve(head->size() + data_set.size());
  head->insert(head->end(), data_set.begin(), data_set.end());
  return std::move(*head);
}

Status check_dataset_identity(std::span<const std::uint8_t> data_set, std::string_view transfer_syntax,
                              std::string_view sop_class, std::string_view sop_instance) {
  // An unknown transfer syntax UID fails here, before any byte is read.
  auto xfer = lookup_transfer_syntax(transfer_syntax);
  if (!xfer) return xfer.error();
  PixelDataShape pixels;
  // The walk runs before DCMTK's reader and fills `pixels`, which check_pixel_encoding then
  // compares with the transfer syntax.
  if (auto s = check_dataset_structure(data_set, *xfer, kMaxInflatedBytes, &pixels); !s) return s.error();
  if (auto s = check_pixel_encoding(pixels, transfer_syntax); !s) return s.error();
  quiet_toolkit();
  DcmDataset ds;
  Status read = toolkit_call([&]() -> Status {
    DcmInputBufferStream stream;
    stream.setBuffer(data_set.data(), static_cast<offile_off_t>(data_set.size()));
    stream.setEos();
    // A deflated data set: DCMTK's reader installs the inflating filter itself.
    ds.transferInit();
    // Only the start of the data set is parsed: the two UIDs are in group 0008.
    OFCondition cond =
        ds.readUntilTag(stream, *xfer, EGL_noChange, DCM_MaxReadLength, DcmTagKey(0x0008, 0x0019));
    ds.transferEnd();
    stream.releaseBuffer();
    // EC_StreamNotifyClient is not treated as a failure; any other bad condition becomes
    // read_error_text.
    if (cond.bad() && cond != EC_StreamNotifyClient) return fail(read_error_text(cond));
    return done();
  });
  if (!read) return read.error();
  OFString cls, inst;
  // The return values are ignored: a missing UID leaves the string empty, so the comparison below
  // then fails and quotes "". The instance is compared first, so when both differ only the
  // instance mismatch is reported.
  ds.findAndGetOFString(DCM_SOPClassUID, cls);
  ds.findAndGetOFString(DCM_SOPInstanceUID, inst);
  std::string_view c = strip_trailing(std::string_view(cls.c_str(), cls.length()));
  std::string_view i = strip_trailing(std::string_view(inst.c_str(), inst.length()));
  if (i != strip_trailing(sop_instance))
    return fail(fmt::format("the data set's SOP Instance UID \"{}\" is not the command's \"{}\"", i, sop_instance));
  if (c != strip_trailing(sop_class))
    return fail(fmt::format("the data set's SOP Class UID \"{}\" is not the command's \"{}\"", c, sop_class));
  return done();
}

// Needs at least 140 bytes, "DICM" at 128, and one 8-byte header after it. Each step checks that
// the next element's 8-byte header lies within `f` before reading it. For example, the UL group
// length at 132 gives next = 132 + 8 + 4 = 144. The first element outside group 0002 ends the
// walk. A file that ends right after its meta group, with no header after it, gives none.
std::optional<std::size_t> find_meta_group_end(std::span<const std::uint8_t> f) {
  if (f.size() < 140 || f[128] != 'D' || f[129] != 'I' || f[130] != 'C' || f[131] != 'M') return std::nullopt;
  std::size_t p = kMetaGroupStart;
  for (;;) {
    if (le16(&f[p]) != 0x0002) return p;
    std::size_t next;
    if (long_vr(f[p + 4], f[p + 5])) {
      // A long header needs 12 bytes, four more than the check that admitted p.
      if (p + 12 > f.size()) return std::nullopt;
      next = p + 12 + le32(&f[p + 8]);
    } else {
      next = p + 8 + le16(&f[p + 6]);
    }
    if (next + 8 > f.size()) return std::nullopt;
    p = next;
  }
}

// Expects meta_end from find_meta_group_end: at least 132 and within `file`. The group is walked
// with the default encoding (explicit VR little endian) before DCMTK parses it. DCMTK is then
// given only the first meta_end bytes, so it reads the preamble and meta group and no data set.
Result<FileMeta> read_file_meta(std::span<const std::uint8_t> file, std::size_t meta_end) {
  if (le16(&file[132]) != 0x0002 || le16(&file[134]) != 0x0000)
    return fail("the file meta group does not begin with its group length (0002,0000)");
  auto group = file.subspan(kMetaGroupStart, meta_end - kMetaGroupStart);
  if (auto s = check_dataset_structure(group, DataSetEncoding{}); !s)
    return fail(fmt::format("cannot read the file meta group: {}", s.error().text));
  DcmFileFormat ff;
  Status read = toolkit_call([&]() -> Status {
    DcmInputBufferStream stream;
    stream.setBuffer(file.data(), static_cast<offile_off_t>(meta_end));
    stream.setEos();
    ff.transferInit();
    OFCondition cond = ff.read(stream, EXS_Unknown, EGL_noChange);
    ff.transferEnd();
    stream.releaseBuffer();
    if (cond.bad()) return fail(fmt::format("cannot read the file meta group: {}", cond.text()));
    return done();
  });
  if (!read) return read.error();
  DcmMetaInfo& meta = *ff.getMetaInfo();
  FileMeta out;
  // Fails when the element is absent or empty. Trailing NULs and whitespace are trimmed from the
  // kept text.
  auto get = [&](const DcmTagKey& key, const char* name, std::string& into) -> Status {
    OFString v;
    if (meta.findAndGetOFString(key, v).bad() || v.empty())
      return fail(fmt::format("{} is missing from the file meta group", name));
    std::string s(v.c_str(), v.length());
    while (!s.empty() && (s.back() == '\0' || std::isspace(static_cast<unsigned char>(s.back())))) s.pop_back();
    into = std::move(s);
    return done();
  };
  if (auto s = get(DCM_MediaStorageSOPClassUID, "Media Storage SOP Class UID (0002,0002)", out.sop_class); !s)
    return s.error();
  if (auto s = get(DCM_MediaStorageSOPInstanceUID, "Media Storage SOP Instance UID (0002,0003)", out.sop_instance);
      !s)
    return s.error();
  if (auto s = get(DCM_TransferSyntaxUID, "Transfer Syntax UID (0002,0010)", out.transfer_syntax); !s)
    return s.error();
  return out;
}

}  // namespace clv::dimse
