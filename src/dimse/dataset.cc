/*
 * Wraps DCMTK for the DICOM commands: it silences the warning log, checks the dictionary, maps
 * transfer-syntax UIDs, and encodes and decodes data sets in memory. Decoding runs the structure
 * check from dataset_guard.h before DCMTK reads anything, and both directions run inside
 * toolkit_call. element_text reads one element as display text, choosing a UTF-8 or a
 * byte-per-character reading by whether the data set declares a character set.
 */
#include "dimse/dataset.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/oflog/oflog.h>
#include <fmt/format.h>

#include "base/text.h"
#include "dimse/dataset_guard.h"
#include "dimse/toolkit_guard.h"
#include "node/node_args.h"

namespace clv::dimse {

void quiet_toolkit() {
  // DCMTK logs warnings of ordinary reads (a read stopped early) to standard error.
  static const bool once = [] {
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    return true;
  }();
  (void)once;
}

Status check_dictionary() {
  quiet_toolkit();
  if (!dcmDataDict.isDictionaryLoaded())
    return fail("DICOM data dictionary not loaded (/usr/share/libdcmtk17/dicom.dic)");
  return done();
}

Result<E_TransferSyntax> lookup_transfer_syntax(std::string_view uid) {
  std::string_view t = uid;
  while (!t.empty() && (t.back() == '\0' || t.back() == ' ' || t.back() == '\t' || t.back() == '\n' ||
                        t.back() == '\r' || t.back() == '\f' || t.back() == '\v'))
    t.remove_suffix(1);
  DcmXfer x(std::string(t).c_str());
  // The entry's own UID must equal the trimmed text exactly, so any other text that DCMTK maps to
  // the same entry is refused.
  if (t.empty() || x.getXfer() == EXS_Unknown || std::string_view(x.getXferID()) != t)
    return fail(fmt::format("transfer syntax ที่ไม่รู้จัก: {}", uid));
  return x.getXfer();
}

Result<ByteVec> encode_dataset(DcmDataset& dataset, E_TransferSyntax xfer) {
  // The data set may hold what a peer or a file brought (sending re-encodes it).
  return toolkit_call([&]() -> Result<ByteVec> {
    ByteVec out;
    std::vector<char> buf(64 * 1024);
    DcmOutputBufferStream stream(buf.data(), buf.size());
    dataset.transferInit();
    OFCondition cond = EC_StreamNotifyClient;
    void* chunk = nullptr;
    offile_off_t len = 0;
    // Each write fills the 64 KiB stream buffer and returns EC_StreamNotifyClient until everything
    // is written, and each round moves the filled chunk into out. A 200 KiB data set therefore
    // takes about four rounds.
    while (cond == EC_StreamNotifyClient) {
      cond = dataset.write(stream, xfer, EET_ExplicitLength, nullptr);
      stream.flushBuffer(chunk, len);
      auto* p = static_cast<std::uint8_t*>(chunk);
      out.insert(out.end(), p, p + len);
    }
    dataset.transferEnd();
    if (cond.bad()) return fail(cond.text());
    // Bytes still held in the stream after the last write are flushed and appended here.
    stream.flush();
    stream.flushBuffer(chunk, len);
    auto* p = static_cast<std::uint8_t*>(chunk);
    out.insert(out.end(), p, p + len);
    return out;
  });
}

std::string read_error_text(const OFCondition& cond) { return cond.text(); }

Result<std::unique_ptr<DcmDataset>> decode_dataset(std::span<const std::uint8_t> bytes, E_TransferSyntax xfer,
                                                   std::size_t max_inflated) {
  // The bytes are walked first, with a bounded inflate for deflated syntaxes, so DCMTK never reads
  // a structure the walk refuses.
  if (auto s = check_dataset_structure(bytes, xfer, max_inflated); !s) return s.error();
  return toolkit_call([&]() -> Result<std::unique_ptr<DcmDataset>> {
    auto ds = std::make_unique<DcmDataset>();
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    // End of stream is set at once because the whole data set is already in the buffer, so the
    // reader must not wait for more.
    stream.setEos();
    // A deflated data set: DCMTK's reader installs the inflating filter itself.
    ds->transferInit();
    OFCondition cond = ds->read(stream, xfer, EGL_noChange);
    ds->transferEnd();
    stream.releaseBuffer();
    if (cond.bad()) return fail(read_error_text(cond));
    return ds;
  });
}

namespace {

// Bytes as characters of the same code (U+0000 to U+00FF), with TIS-620 Thai
// (0xA1 to 0xFB) moved to U+0E01 to U+0E5B.
std::string latin1_with_thai(std::string_view bytes) {
  bool thai = false;
  // A single byte in the TIS-620 Thai range switches the whole value to Thai. A value without one
  // reads every byte as Latin-1.
  for (unsigned char c : bytes)
    if (c >= 0xA1 && c <= 0xFB) thai = true;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    std::uint32_t cp = c;
    if (thai && c >= 0xA1 && c <= 0xFB) cp = c + 0x0D60;
    base::append_utf8(out, cp);
  }
  return out;
}

}  // namespace

std::string element_text(DcmDataset& dataset, std::uint16_t group, std::uint16_t element) {
  DcmElement* el = nullptr;
  if (dataset.findAndGetElement(DcmTagKey(group, element), el, OFFalse).bad() || !el) return {};
  DcmEVR vr = el->ident();
  // Sequences have no text of their own and give an empty string.
  if (vr == EVR_SQ || vr == EVR_pixelSQ) return {};
  OFString value;
  if (el->getOFStringArray(value).bad()) return {};
  std::string s(value.c_str(), value.length());
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  bool declared = dataset.tagExists(DCM_SpecificCharacterSet, OFFalse);
  std::string text = declared ? base::utf8_lossy(s) : latin1_with_thai(s);
  return std::string(node::trim_space(text));
}

}  // namespace clv::dimse
