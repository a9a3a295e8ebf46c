/*
 * Converts the text of a query answer to UTF-8 according to its declared Specific Character Set. A
 * TIS-620 declaration is handled here: every text element, including those inside nested sequence
 * items, is decoded byte by byte, and the declaration is then rewritten to ISO_IR 192. Any other
 * declaration goes first to the ISO 2022 converter and then to DCMTK's own conversion.
 */
#include "dimse/charset.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <cstdint>

#include "base/text.h"
#include "dimse/iso2022.h"
#include "dimse/toolkit_guard.h"

namespace clv::dimse {

namespace {

constexpr std::string_view kThai = "ISO_IR 166";
constexpr char kUtf8[] = "ISO_IR 192";
constexpr std::uint32_t kReplacement = 0xFFFD;
// TIS-620 defines 0xA1 to 0xDA and 0xDF to 0xFB, at U+0E01 onwards.
constexpr std::uint32_t kThaiOffset = 0x0D60;

// Example: 0xA1 becomes U+0E01 through the offset 0x0D60. Bytes 0xDB to 0xDE and 0xFC to 0xFF fall
// outside both ranges and become U+FFFD.
bool tis620_defined(std::uint8_t c) { return c < 0x80 || (c >= 0xA1 && c <= 0xDA) || (c >= 0xDF && c <= 0xFB); }


// The value representations whose text the character set decides.
bool holds_text(DcmEVR vr) {
  switch (vr) {
    case EVR_SH:
    case EVR_LO:
    case EVR_ST:
    case EVR_LT:
    case EVR_UC:
    case EVR_UT:
    case EVR_PN:
      return true;
    default:
      return false;
  }
}

std::string_view trimmed(const OFString& s) {
  std::string_view v(s.c_str(), s.length());
  while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.remove_suffix(1);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  return v;
}

// Recurses into each item of every sequence. An element whose value cannot be read keeps its
// bytes, and elements of other value representations are left alone.
void thai_to_utf8(DcmItem& item) {
  for (unsigned long i = 0; i < item.card(); ++i) {
    DcmElement* el = item.getElement(i);
    if (!el) continue;
    if (el->ident() == EVR_SQ) {
      auto* sq = static_cast<DcmSequenceOfItems*>(el);
      for (unsigned long k = 0; k < sq->card(); ++k)
        if (DcmItem* nested = sq->getItem(k)) thai_to_utf8(*nested);
      continue;
    }
    if (!holds_text(el->ident())) continue;
    OFString raw;
    if (el->getOFStringArray(raw, OFFalse).bad()) continue;
    std::string text = tis620_text(std::string_view(raw.c_str(), raw.length()));
    (void)el->putOFStringArray(OFString(text.c_str(), text.size()));
  }
}

}  // namespace

std::string tis620_text(std::string_view bytes) {
  std::string out;
  // Three output bytes per input byte is the most needed, since every Thai code point and U+FFFD
  // take three bytes in UTF-8.
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    auto c = static_cast<std::uint8_t>(ch);
    if (c < 0x80) out.push_back(ch);
    else base::append_utf8(out, tis620_defined(c) ? c + kThaiOffset : kReplacement);
  }
  return out;
}

void answer_text_to_utf8(DcmDataset& answer) {
  OFString declared;
  if (!answer.tagExists(DCM_SpecificCharacterSet, OFFalse)) return;
  (void)answer.findAndGetOFStringArray(DCM_SpecificCharacterSet, declared);
  // Padding spaces or NULs at the end, and spaces at the start, do not stop the match.
  if (trimmed(declared) == kThai) {
    thai_to_utf8(answer);
    (void)answer.putAndInsertString(DCM_SpecificCharacterSet, kUtf8);
    return;
  }
  // Japanese in JIS X 0208 and X 0212, which the converter does not take.
  if (convert_iso2022_dataset(answer)) return;
  // What the converter leaves undone is read as UTF-8, invalid bytes replaced.
  (void)toolkit_call([&]() -> Status {
    (void)answer.convertToUTF8();
    return done();
  });
}

}  // namespace clv::dimse
