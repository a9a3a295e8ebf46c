#include "dimse/iso2022.h"

#include <iconv.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <map>

#include "base/text.h"

namespace clv::dimse {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kHalfwidthKatakana = 0xFF61;  // JIS X 0201 0xA1

// A graphic character set that G0 or G1 can hold, and how its bytes are read.
struct CodeSet {
  enum Kind { None, Ascii, Katakana, Single, Double } kind = None;
  const char* encoding = nullptr;  // Single and Double: glibc's name of an encoding holding the set
  char prefix = 0;                 // Double: the byte EUC-JP puts before JIS X 0212 characters
};

constexpr CodeSet kAscii{CodeSet::Ascii};
constexpr CodeSet kKatakana{CodeSet::Katakana};
constexpr CodeSet kJisX0208{CodeSet::Double, "EUC-JP"};
constexpr CodeSet kJisX0212{CodeSet::Double, "EUC-JP", '\x8F'};

struct Designation {
  std::string_view sequence;  // the bytes after ESC
  bool g1;
  CodeSet set;
};

// The escape sequences of the DICOM code extensions. JIS X 0201 Roman is read
// as ASCII, so that its 0x5C stays the value delimiter.
constexpr Designation kDesignations[] = {
    {"(B", false, kAscii},
    {"(J", false, kAscii},
    {")I", true, kKatakana},
    {"$B", false, kJisX0208},
    {"$@", false, kJisX0208},
    {"$(D", false, kJisX0212},
    {"$)C", true, {CodeSet::Double, "EUC-KR"}},
    {"$)A", true, {CodeSet::Double, "GB2312"}},
    {"-A", true, {CodeSet::Single, "ISO-8859-1"}},
    {"-B", true, {CodeSet::Single, "ISO-8859-2"}},
    {"-C", true, {CodeSet::Single, "ISO-8859-3"}},
    {"-D", true, {CodeSet::Single, "ISO-8859-4"}},
    {"-L", true, {CodeSet::Single, "ISO-8859-5"}},
    {"-G", true, {CodeSet::Single, "ISO-8859-6"}},
    {"-F", true, {CodeSet::Single, "ISO-8859-7"}},
    {"-H", true, {CodeSet::Single, "ISO-8859-8"}},
    {"-M", true, {CodeSet::Single, "ISO-8859-9"}},
    {"-b", true, {CodeSet::Single, "ISO-8859-15"}},
    {"-T", true, {CodeSet::Single, "TIS-620"}},
};

// The sets a defined term makes active at the start of a value: G1 for the
// single-byte sets, nothing more for the multi-byte ones (G0 stays ASCII).
struct Term {
  std::string_view number;  // "100" of "ISO_IR 100" and "ISO 2022 IR 100"
  std::string_view g1_sequence;
};

constexpr Term kTerms[] = {
    {"6", ""},     {"13", ")I"},  {"100", "-A"}, {"101", "-B"}, {"109", "-C"}, {"110", "-D"},
    {"144", "-L"}, {"127", "-G"}, {"126", "-F"}, {"138", "-H"}, {"148", "-M"}, {"203", "-b"},
    {"166", "-T"}, {"87", ""},    {"159", ""},   {"149", ""},   {"58", ""},
};

const Designation* designation(std::string_view sequence) {
  for (const auto& d : kDesignations)
    if (d.sequence == sequence) return &d;
  return nullptr;
}

// The number of a defined term, with or without code extensions; empty when
// the text is not one.
std::string_view term_number(std::string_view term) {
  for (std::string_view prefix : {"ISO 2022 IR ", "ISO_IR "})
    if (term.substr(0, prefix.size()) == prefix) return term.substr(prefix.size());
  return {};
}

struct Sets {
  CodeSet g0 = kAscii, g1;
};

std::optional<Sets> initial_sets(const std::vector<std::string>& terms) {
  Sets s;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (terms[i].empty()) {
      if (i == 0) continue;
      return std::nullopt;
    }
    auto number = term_number(terms[i]);
    const Term* known = nullptr;
    for (const auto& t : kTerms)
      if (t.number == number) known = &t;
    if (!known) return std::nullopt;
    if (i == 0 && !known->g1_sequence.empty()) s.g1 = designation(known->g1_sequence)->set;
  }
  return s;
}


// glibc's converters to UTF-8, opened once per encoding for one value.
class Converters {
 public:
  ~Converters() {
    for (auto& [name, cd] : open_)
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  // One character's bytes as UTF-8 onto `out`; false when the encoding does not define them.
  bool append(std::string& out, const char* encoding, std::string_view bytes) {
    auto [it, fresh] = open_.try_emplace(encoding, reinterpret_cast<iconv_t>(-1));
    if (fresh) it->second = iconv_open("UTF-8", encoding);
    iconv_t cd = it->second;
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in_buf[4];
    bytes.copy(in_buf, sizeof in_buf);
    char out_buf[8];
    char* in = in_buf;
    char* to = out_buf;
    std::size_t in_left = bytes.size(), out_left = sizeof out_buf;
    if (iconv(cd, &in, &in_left, &to, &out_left) == static_cast<std::size_t>(-1) || in_left != 0) return false;
    out.append(out_buf, to);
    return true;
  }

 private:
  std::map<std::string_view, iconv_t> open_;
};

bool is_control_delimiter(unsigned char c) { return c == '\r' || c == '\n' || c == '\f' || c == '\t'; }

}  // namespace

std::optional<std::string> decode_iso2022(std::string_view bytes, const std::vector<std::string>& terms,
                                          std::string_view delimiters) {
  auto initial = initial_sets(terms);
  if (!initial) return std::nullopt;
  Sets now = *initial;
  Converters converters;
  std::string out;
  out.reserve(bytes.size() * 2);
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // A character of a two-byte set whose bytes (each 0x21 to 0x7E in G0, 0xA1
  // to 0xFE in G1) start at i; the count of bytes taken.
  auto two_byte = [&](std::size_t i, const CodeSet& set, unsigned char low, unsigned char high) -> std::size_t {
    if (i + 1 >= bytes.size() || byte(i + 1) < low || byte(i + 1) > high) {
      base::append_utf8(out, kReplacement);
      return 1;
    }
    std::string euc;
    if (set.prefix) euc.push_back(set.prefix);
    euc.push_back(static_cast<char>(byte(i) | 0x80));
    euc.push_back(static_cast<char>(byte(i + 1) | 0x80));
    if (!converters.append(out, set.encoding, euc)) base::append_utf8(out, kReplacement);
    return 2;
  };

  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char c = byte(i);
    if (c == kEsc) {
      // ESC, intermediate bytes 0x20 to 0x2F, one final byte 0x30 to 0x7E.
      std::size_t end = i + 1;
      while (end < bytes.size() && byte(end) >= 0x20 && byte(end) <= 0x2F) ++end;
      if (end < bytes.size() && byte(end) >= 0x30 && byte(end) <= 0x7E) ++end;
      if (const auto* d = designation(bytes.substr(i + 1, end - i - 1))) (d->g1 ? now.g1 : now.g0) = d->set;
      else base::append_utf8(out, kReplacement);
      i = end;
      continue;
    }
    if (c < 0x21 || c == 0x7F) {
      // Controls and the space are single bytes whatever G0 holds.
      out.push_back(static_cast<char>(c));
      if (is_control_delimiter(c)) now = *initial;
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (now.g0.kind == CodeSet::Double) {
        i += two_byte(i, now.g0, 0x21, 0x7E);
        continue;
      }
      out.push_back(static_cast<char>(c));
      if (delimiters.find(static_cast<char>(c)) != std::string_view::npos) now = *initial;
      ++i;
      continue;
    }
    switch (now.g1.kind) {
      case CodeSet::Double:
        i += two_byte(i, now.g1, 0xA1, 0xFE);
        continue;
      case CodeSet::Katakana:
        base::append_utf8(out, c >= 0xA1 && c <= 0xDF ? kHalfwidthKatakana + (c - 0xA1) : kReplacement);
        break;
      case CodeSet::Single:
        if (!converters.append(out, now.g1.encoding, std::string_view(bytes.data() + i, 1)))
          base::append_utf8(out, kReplacement);
        break;
      default:
        base::append_utf8(out, kReplacement);
        break;
    }
    ++i;
  }
  return out;
}

namespace {

std::vector<std::string> charset_terms(DcmItem& item) {
  std::vector<std::string> terms;
  DcmElement* el = nullptr;
  if (item.findAndGetElement(DCM_SpecificCharacterSet, el, OFFalse).bad() || !el) return terms;
  for (unsigned long i = 0; i < el->getVM(); ++i) {
    OFString v;
    el->getOFString(v, i);
    terms.emplace_back(v.c_str());
  }
  if (terms.empty()) terms.emplace_back();
  return terms;
}

// The Japanese multi-byte sets that only this decoder reads.
bool needs_own_decoding(const std::vector<std::string>& terms) {
  for (const auto& t : terms)
    if (t == "ISO 2022 IR 87" || t == "ISO 2022 IR 159") return true;
  return false;
}

std::string_view delimiters_of(DcmEVR vr) {
  if (vr == EVR_PN) return kNameDelimiters;
  if (vr == EVR_ST || vr == EVR_LT || vr == EVR_UT) return kNoDelimiters;
  return kValueDelimiters;
}

// Decodes every text element of `item` with `terms`. An item of a sequence
// that declares a character set of its own is read with that, or left as it
// is when this decoder does not know it.
void convert_item(DcmItem& item, const std::vector<std::string>& inherited) {
  auto own = charset_terms(item);
  if (!own.empty() && !initial_sets(own)) return;
  const auto& terms = own.empty() ? inherited : own;
  for (unsigned long i = 0; i < item.card(); ++i) {
    DcmElement* el = item.getElement(i);
    if (!el) continue;
    if (el->ident() == EVR_SQ) {
      auto* seq = static_cast<DcmSequenceOfItems*>(el);
      for (unsigned long k = 0; k < seq->card(); ++k) convert_item(*seq->getItem(k), terms);
      continue;
    }
    if (!el->isAffectedBySpecificCharacterSet()) continue;
    char* raw = nullptr;
    Uint32 len = 0;
    if (el->getString(raw, len).bad() || !raw) continue;
    if (auto text = decode_iso2022(std::string_view(raw, len), terms, delimiters_of(el->ident())))
      el->putString(text->c_str(), static_cast<Uint32>(text->size()));
  }
  if (!own.empty()) item.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
}

}  // namespace

bool convert_iso2022_dataset(DcmItem& dataset) {
  auto terms = charset_terms(dataset);
  if (!needs_own_decoding(terms) || !initial_sets(terms)) return false;
  convert_item(dataset, terms);
  return true;
}

}  // namespace clv::dimse
