// Text in the ISO 2022 code extensions of DICOM character sets ("ISO 2022 IR
// nnn" in Specific Character Set) decoded to UTF-8 by this program. DCMTK's
// converter, on glibc's iconv, takes no JIS X 0208 or JIS X 0212 (the
// Japanese kanji and kana sets): answers that use them are read here, escape
// sequence by escape sequence, so that a "^" or "\" byte inside a two-byte
// character stays part of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcitem.h>

namespace clv::dimse {

// Delimiters after which the sets of the first term are active again (besides
// CR, LF, FF and TAB): those of person names, of other multi-valued text, and
// none for the one-value texts ST, LT and UT.
inline constexpr std::string_view kNameDelimiters = "\\^=";
inline constexpr std::string_view kValueDelimiters = "\\";
inline constexpr std::string_view kNoDelimiters = "";

// One text value with the terms of Specific Character Set in order (the first
// gives the sets active at the start). Undefined bytes and unknown escape
// sequences each become one U+FFFD. Nothing when a term is not one this
// decoder knows.
std::optional<std::string> decode_iso2022(std::string_view bytes, const std::vector<std::string>& terms,
                                          std::string_view delimiters);

// Converts the text of a data set (and of its items) to UTF-8 and declares
// "ISO_IR 192", when its Specific Character Set needs this decoder; false
// (nothing changed) otherwise, for DCMTK's converter to take it.
bool convert_iso2022_dataset(DcmItem& dataset);

}  // namespace clv::dimse
