/*
 * Turns the page's description of a remote DICOM node into checked values, and supplies the text
 * checks that PACS commands share. A node arrives either as an already parsed JSON value
 * (node_from_json, read_node_arg) or as raw text (parse_node_json, driven by TextReader). Both
 * paths send each member through set_field and report absent members through missing_field, so
 * their failure wording matches. A node may be an object keyed by the kFields names or a
 * five-element array in kFields order. validate_node then trims and checks the stored texts;
 * cut_chars bounds how much refused text a message quotes.
 */
#include "node/node_args.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>

#include "ipc/args.h"
#include "base/text.h"

namespace clv::node {

namespace {

// Member names in the order of NodeArgs and of the array form. Their positions are the indexes
// set_field switches on, so index 2 must stay the port.
constexpr std::array<std::string_view, 5> kFields = {"aet", "host", "port", "retrieve", "ownAet"};

// Position of `name` in kFields, or -1 for a key the node does not know. The object readers skip
// such keys rather than fail.
int field_index(std::string_view name) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i] == name) return int(i);
  return -1;
}

// Checks one member's value and stores it; the failure is the reader's reason.
std::optional<std::string> set_field(NodeArgs& node, int index, const ipc::Json& v) {
  // Index 2 is the port; every other index takes a string.
  if (index == 2) {
    // A built (not parsed) value may hold a non-negative number as signed.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
      // Reading as unsigned is exact here, since only non-negative values reach this branch. For
      // example, 70000 fails with "invalid value" and 443 is stored.
      if (v.get<std::uint64_t>() > 65535) return fmt::format("invalid value: {}, expected u16", ipc::describe_json(v));
      node.port = static_cast<std::uint16_t>(v.get<std::uint64_t>());
      return std::nullopt;
    }
    // A negative integer has the right type but a wrong value, so it gets "invalid value". Floats,
    // strings, booleans and null get "invalid type".
    if (v.is_number_integer()) return fmt::format("invalid value: {}, expected u16", ipc::describe_json(v));
    return fmt::format("invalid type: {}, expected u16", ipc::describe_json(v));
  }
  if (!v.is_string()) return fmt::format("invalid type: {}, expected a string", ipc::describe_json(v));
  std::string s = v.get<std::string>();
  // Callers pass only 0 to 4, so default is index 4, ownAet.
  switch (index) {
    case 0: node.aet = std::move(s); break;
    case 1: node.host = std::move(s); break;
    case 3: node.retrieve = std::move(s); break;
    default: node.ownAet = std::move(s); break;
  }
  return std::nullopt;
}

// Names the first member, in kFields order, whose flag is still false, or answers empty when all
// five were seen. For example, seen = {1,1,0,0,1} reports `port`.
std::string missing_field(const std::array<bool, 5>& seen) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i]) return fmt::format("missing field `{}`", kFields[i]);
  return {};
}

// --- the JSON text reader -------------------------------------------------
//
// Reads exactly one node record from text, with the reader's wording and its
// positions: semantic failures name the last consumed byte, syntax failures
// the byte looked at.

class TextReader {
 public:
  // Keeps only a view of the text, so the text must outlive the reader.
  explicit TextReader(std::string_view s) : s_(s) {}

  // Accepts one object or array between optional white space. A bare scalar is read first, so a
  // malformed one reports its own syntax error before the type error.
  Result<NodeArgs> read() {
    NodeArgs node;
    ws();
    if (eof()) return fail(err_peek("EOF while parsing a value"));
    char c = s_[i_];
    if (c == '{') {
      if (auto e = object(node)) return fail(*e);
    } else if (c == '[') {
      if (auto e = array(node)) return fail(*e);
    } else {
      auto v = scalar();
      if (!v) return fail(v.error().text);
      // The position is the scalar's last byte, because scalar() has already consumed it.
      return fail(err_here(fmt::format("invalid type: {}, expected struct NodeArgs", ipc::describe_json(*v))));
    }
    ws();
    // Anything other than white space after the closing bracket fails, so `{...} x` is refused.
    if (!eof()) return fail(err_peek("trailing characters"));
    return node;
  }

 private:
  bool eof() const { return i_ >= s_.size(); }
  // Skips only the four JSON white-space bytes; Unicode spaces are left for the value readers to
  // refuse.
  void ws() {
    while (!eof() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  std::string at(std::size_t index, std::string_view msg) const {
    std::size_t start = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        start = k + 1;
      }
    }
    return fmt::format("{} at line {} column {}", msg, line, index - start);
  }
  // Names the last consumed byte, since i_ already points past it.
  std::string err_here(std::string_view msg) const { return at(i_, msg); }
  // Names the byte at i_. The index is clamped to the text's size, so at end of text the position
  // falls one past the last byte.
  std::string err_peek(std::string_view msg) const { return at(std::min(s_.size(), i_ + 1), msg); }

  // Reads members until '}'. A comma is required between members, and a comma directly before '}'
  // fails. Unknown keys have their values parsed and dropped by skip; known keys are stored by
  // member.
  std::optional<std::string> object(NodeArgs& node) {
    ++i_;  // '{'
    std::array<bool, 5> seen{};
    bool first = true;
    for (;;) {
      ws();
      if (eof()) return err_peek("EOF while parsing an object");
      if (s_[i_] == '}') break;
      if (!first) {
        if (s_[i_] != ',') return err_peek("expected `,` or `}`");
        ++i_;
        ws();
        if (eof()) return err_peek("EOF while parsing a value");
        if (s_[i_] == '}') return err_peek("trailing comma");
      }
      first = false;
      if (s_[i_] != '"') return err_peek("key must be a string");
      auto key = string();
      if (!key) return key.error().text;
      int index = field_index(*key);
      ws();
      // Only known keys are checked for duplicates, so a repeated unknown key is accepted. The
      // check runs before ':' is read, so the position is the last byte after the key and its
      // white space.
      if (index >= 0 && seen[index]) return err_here(fmt::format("duplicate field `{}`", *key));
      if (eof()) return err_peek("EOF while parsing an object");
      if (s_[i_] != ':') return err_peek("expected `:`");
      ++i_;
      ws();
      if (index < 0) {
        if (auto e = skip(0)) return e;
        continue;
      }
      // The flag is set only after a successful store.
      if (auto e = member(node, index)) return e;
      seen[index] = true;
    }
    ++i_;  // '}'
    auto missing = missing_field(seen);
    // A missing member is reported at the closing brace.
    if (!missing.empty()) return err_here(missing);
    return std::nullopt;
  }

  // The first five elements fill the members by position. Further elements are still parsed, so
  // their syntax errors come before the length check. For example, six elements give "invalid
  // length 6, expected fewer elements in array", and three give "invalid length 3, expected struct
  // NodeArgs with 5 elements".
  std::optional<std::string> array(NodeArgs& node) {
    ++i_;  // '['
    std::size_t count = 0;
    for (;;) {
      ws();
      if (eof()) return err_peek("EOF while parsing a list");
      if (s_[i_] == ']') break;
      if (count > 0) {
        if (s_[i_] != ',') return err_peek("expected `,` or `]`");
        ++i_;
        ws();
        if (eof()) return err_peek("EOF while parsing a value");
        if (s_[i_] == ']') return err_peek("trailing comma");
      }
      if (count < kFields.size()) {
        if (auto e = member(node, int(count))) return e;
      } else if (auto e = skip(0)) {
        return e;
      }
      ++count;
    }
    ++i_;  // ']'
    if (count < kFields.size())
      return err_here(fmt::format("invalid length {}, expected struct NodeArgs with 5 elements", count));
    if (count > kFields.size()) return err_here(fmt::format("invalid length {}, expected fewer elements in array", count));
    return std::nullopt;
  }

  // One member's value: a container is refused before it is read, a scalar
  // after it.
  std::optional<std::string> member(NodeArgs& node, int index) {
    if (eof()) return err_peek("EOF while parsing a value");
    // The expected-type words match set_field's own wording.
    const char* expected = index == 2 ? "u16" : "a string";
    // A container is refused at its opening byte without being read, so nothing inside it is
    // checked.
    if (s_[i_] == '[') return err_here(fmt::format("invalid type: sequence, expected {}", expected));
    if (s_[i_] == '{') return err_here(fmt::format("invalid type: map, expected {}", expected));
    auto v = scalar();
    if (!v) return v.error().text;
    // set_field's bare reason gets the position of the scalar's last byte.
    if (auto e = set_field(node, index, *v)) return err_here(*e);
    return std::nullopt;
  }

  // Chooses the kind of value by its first byte; anything unrecognized is "expected value" at that
  // byte.
  Result<ipc::Json> scalar() {
    if (eof()) return fail(err_peek("EOF while parsing a value"));
    char c = s_[i_];
    if (c == '"') {
      auto s = string();
      if (!s) return s.error();
      return ipc::Json(std::move(*s));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (c == 't') {
      if (auto e = ident("true")) return fail(*e);
      return ipc::Json(true);
    }
    if (c == 'f') {
      if (auto e = ident("false")) return fail(*e);
      return ipc::Json(false);
    }
    if (c == 'n') {
      if (auto e = ident("null")) return fail(*e);
      return ipc::Json(nullptr);
    }
    return fail(err_peek("expected value"));
  }

  // Checks the rest of a literal whose first byte scalar already matched. "tru" at the end of the
  // text fails with EOF; "trux" fails with "expected ident" at the mismatched byte.
  std::optional<std::string> ident(std::string_view word) {
    ++i_;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (eof()) return err_peek("EOF while parsing a value");
      if (s_[i_++] != word[k]) return err_here("expected ident");
    }
    return std::nullopt;
  }

  // The value of one hex digit in either case, or -1.
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Combines four hex digits into one code unit. It answers nullopt on a non-hex byte or at end of
  // text, having consumed the bytes it looked at.
  std::optional<unsigned> hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return std::nullopt;
      int h = hex(s_[i_++]);
      if (h < 0) return std::nullopt;
      v = v * 16 + unsigned(h);
    }
    return v;
  }

  // Reads from the opening quote to the closing one, decoding escapes. Raw bytes below 0x20 fail.
  // Other bytes are copied as they are, and the whole result is checked for UTF-8 once the closing
  // quote is reached.
  Result<std::string> string() {
    ++i_;  // '"'
    std::string out;
    for (;;) {
      if (eof()) return fail(err_here("EOF while parsing a string"));
      char c = s_[i_++];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20)
        return fail(err_here("control character (\\u0000-\\u001F) found while parsing a string"));
      if (c != '\\') {
        out += c;
        continue;
      }
      if (eof()) return fail(err_here("EOF while parsing a string"));
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return fail(err_here("invalid escape"));
          // A code unit from DC00 to DFFF cannot begin a pair and is refused.
          if (*cp >= 0xDC00 && *cp <= 0xDFFF) return fail(err_here("lone leading surrogate in hex escape"));
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
              return fail(err_here("unexpected end of hex escape"));
            i_ += 2;
            auto lo = hex4();
            if (!lo) return fail(err_here("invalid escape"));
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail(err_here("lone leading surrogate in hex escape"));
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          base::append_utf8(out, *cp);
          break;
        }
        default:
          return fail(err_here("invalid escape"));
      }
    }
    // Unescaped bytes were copied unchecked, so bad UTF-8 in the input is caught here, positioned
    // after the closing quote.
    if (!base::is_valid_utf8(out)) return fail(err_here("invalid unicode code point"));
    return out;
  }

  // Follows the JSON number grammar: an optional '-', then '0' or a run of digits, then an
  // optional fraction and exponent, each needing at least one digit. Integers that fit become
  // unsigned (non-negative) or signed (negative) values; every other number is parsed by strtod.
  Result<ipc::Json> number() {
    std::size_t start = i_;
    bool negative = s_[i_] == '-';
    if (negative) ++i_;
    auto digit = [&] { return !eof() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (eof()) return fail(err_here("EOF while parsing a value"));
    // After a lone '-', the offending byte is consumed, so the position names it.
    if (!digit()) {
      ++i_;
      return fail(err_here("invalid number"));
    }
    // A leading zero may not be followed by another digit, so "01" fails.
    if (s_[i_] == '0') {
      ++i_;
      if (digit()) return fail(err_peek("invalid number"));
    } else {
      while (digit()) ++i_;
    }
    bool is_float = false;
    if (!eof() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (!digit()) {
        if (!eof()) ++i_;
        return fail(err_here(eof() ? "EOF while parsing a value" : "invalid number"));
      }
      while (digit()) ++i_;
    }
    if (!eof() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (!eof() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) {
        if (!eof()) ++i_;
        return fail(err_here(eof() ? "EOF while parsing a value" : "invalid number"));
      }
      while (digit()) ++i_;
    }
    std::string lexeme(s_.substr(start, i_ - start));
    if (!is_float) {
      std::string_view digits = std::string_view(lexeme).substr(negative ? 1 : 0);
      std::uint64_t v = 0;
      bool overflow = false;
      for (char d : digits) {
        // Tests before multiplying that v * 10 + d stays within UINT64_MAX. For example,
        // 18446744073709551616 overflows and is read as a double instead.
        if (v > (UINT64_MAX - unsigned(d - '0')) / 10) {
          overflow = true;
          break;
        }
        v = v * 10 + unsigned(d - '0');
      }
      if (!overflow) {
        if (!negative) return ipc::Json(v);
        // "-0" becomes the double -0.0, keeping its sign.
        if (v == 0) return ipc::Json(-0.0);
        // Magnitudes up to 2^63 fit. For v = 2^63, the unsigned 0 - v is 2^63, which converts
        // modulo 2^64 to INT64_MIN. Larger magnitudes are read as doubles.
        if (v <= std::uint64_t(INT64_MAX) + 1) return ipc::Json(std::int64_t(0 - v));
      }
    }
    double d = std::strtod(lexeme.c_str(), nullptr);
    // A lexeme too large for a double, such as 1e400, fails.
    if (std::isinf(d)) return fail(err_here("number out of range"));
    return ipc::Json(d);
  }

  // A value that is read only to be passed over.
  std::optional<std::string> skip(int depth) {
    if (depth >= 128) return err_here("recursion limit exceeded");
    ws();
    if (eof()) return err_peek("EOF while parsing a value");
    char c = s_[i_];
    if (c == '[' || c == '{') {
      char close = c == '[' ? ']' : '}';
      ++i_;
      bool first = true;
      for (;;) {
        ws();
        if (eof()) return err_peek(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
        if (s_[i_] == close) break;
        if (!first) {
          if (s_[i_] != ',') return err_peek(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
          ++i_;
          ws();
          if (eof()) return err_peek("EOF while parsing a value");
          if (s_[i_] == close) return err_peek("trailing comma");
        }
        first = false;
        if (close == '}') {
          if (s_[i_] != '"') return err_peek("key must be a string");
          auto key = string();
          if (!key) return key.error().text;
          ws();
          if (eof()) return err_peek("EOF while parsing an object");
          if (s_[i_] != ':') return err_peek("expected `:`");
          ++i_;
        }
        if (auto e = skip(depth + 1)) return e;
      }
      ++i_;
      return std::nullopt;
    }
    auto v = scalar();
    if (!v) return v.error().text;
    return std::nullopt;
  }

  // The borrowed input and the index of the next byte to look at. Every reader advances i_ past
  // what it consumes.
  std::string_view s_;
  std::size_t i_ = 0;
};

// Unicode White_Space code point at the front (or back) of `s`: its length in bytes, or 0.
bool is_white_space(std::uint32_t cp) {
  // The Unicode White_Space set: tab through carriage return, space, NEL, no-break space, ogham
  // space mark, U+2000 to U+200A, the line and paragraph separators, the narrow and medium
  // mathematical spaces, and the ideographic space.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes the UTF-8 sequence starting at s[i] (assumed well formed); its code point and length.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  // The length comes from the lead byte. For E0 B8 81, n = 3 and cp = ((0 << 6 | 0x38) << 6) |
  // 0x01 = 0xE01. A sequence running past the end yields U+FFFD with length 1, so callers always
  // advance.
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // Decoded as a one-byte value equal to the byte itself.
  if (b >= 0x80 && b < 0xC0) n = 1;  // stray continuation byte: taken alone
  if (i + n > s.size()) return {0xFFFD, 1};
  std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, n};
}

// True for bytes of the form 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Applies the same member rules as the text reader, but without positions. An array's elements are
// checked before its length, so a bad third element is reported even when the array is too short.
// Unknown object keys are ignored.
Result<NodeArgs> node_from_json(const ipc::Json& value) {
  NodeArgs node;
  if (value.is_array()) {
    std::size_t n = value.size();
    for (std::size_t i = 0; i < n && i < kFields.size(); ++i)
      if (auto e = set_field(node, int(i), value[i])) return fail(*e);
    if (n < kFields.size()) return fail(fmt::format("invalid length {}, expected struct NodeArgs with 5 elements", n));
    if (n > kFields.size()) return fail(fmt::format("invalid length {}, expected fewer elements in array", n));
    return node;
  }
  if (!value.is_object())
    return fail(fmt::format("invalid type: {}, expected struct NodeArgs", ipc::describe_json(value)));
  std::array<bool, 5> seen{};
  for (const auto& [key, v] : value.items()) {
    int index = field_index(key);
    if (index < 0) continue;
    if (auto e = set_field(node, index, v)) return fail(*e);
    seen[index] = true;
  }
  auto missing = missing_field(seen);
  if (!missing.empty()) return fail(missing);
  return node;
}

// A failure from arg_value passes through unchanged; only the reader's reason is wrapped by
// invalid_args.
Result<NodeArgs> read_node_arg(const ipc::Call& call) {
  auto v = ipc::arg_value(call, "node");
  if (!v) return v.error();
  auto node = node_from_json(**v);
  if (!node) return ipc::invalid_args(call, "node", node.error().text);
  return node;
}

// Each call uses a fresh reader over the given text.
Result<NodeArgs> parse_node_json(std::string_view text) { return TextReader(text).read(); }

// Strips whole code points from the front, then from the back. At the back, it walks back over at
// most three continuation bytes to find where the last character starts, and trims only if that
// character ends exactly at the text's end. For text ending in E3 80 80 (U+3000), the start is
// size-3, n = 3, and the character is removed.
std::string_view trim_space(std::string_view s) {
  while (!s.empty()) {
    auto [cp, n] = decode_at(s, 0);
    if (!is_white_space(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && is_continuation(s[start]) && s.size() - start < 4) --start;
    auto [cp, n] = decode_at(s, start);
    if (start + n != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

// Counts a character as a lead byte plus the continuation bytes after it, so a cut never falls
// inside one. n = 0 gives an empty view, and n beyond the length gives the whole text.
std::string_view cut_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < s.size() && chars < n; ++chars) {
    ++i;
    while (i < s.size() && is_continuation(s[i])) ++i;
  }
  return s.substr(0, i);
}

// Counts every byte that is not a continuation byte.
std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if (!is_continuation(c)) ++n;
  return n;
}

// Trims first, then requires 1 to 16 bytes, each printable ASCII other than backslash. Inner
// spaces pass. The failure quotes at most 20 characters of the trimmed text.
Result<std::string> check_ae_title(std::string_view title) {
  auto t = trim_space(title);
  bool ok = !t.empty() && t.size() <= 16;
  for (char c : t) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || b == 0x5C) ok = false;
  }
  if (!ok) {
    return fail(fmt::format("AE title ไม่ถูกต้อง: \"{}\" (ตัวอักษรอังกฤษหรือตัวเลข ไม่เกิน 16 ตัว)", cut_chars(t, 20)));
  }
  return std::string(t);
}

// Checks only the length and the byte set, not the text's structure, so both names and address
// literals written with '.' or ':' pass. Nothing is trimmed here.
bool is_valid_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == ':';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> check_node_host(std::string_view host) {
  auto t = trim_space(host);
  if (!is_valid_host(t)) return fail(fmt::format("ที่อยู่ PACS ไม่ถูกต้อง: \"{}\"", cut_chars(t, 40)));
  return std::string(t);
}

// Stops at the first failure, checking port 0 first, then the remote title, the host and the own
// title. retrieve is not checked: exactly "move" sets is_move, and any other text, including
// empty, leaves it false.
Result<ValidNode> validate_node(NodeArgs node) {
  if (node.port == 0) return fail("port ต้องเป็น 1–65535");
  auto aet = check_ae_title(node.aet);
  if (!aet) return aet.error();
  auto host = check_node_host(node.host);
  if (!host) return host.error();
  bool is_move = node.retrieve == "move";
  auto own = check_ae_title(node.ownAet);
  if (!own) return own.error();
  return ValidNode{std::move(*aet), std::move(*host), std::move(*own), node.port, is_move};
}

// Scans once, tracking whether the current dot-separated part has a digit yet. A dot after an
// empty part fails, and the end requires at least one dot and a non-empty last part. So "1.2"
// passes, while "1", ".1", "1..2" and "1." fail.
bool is_valid_uid(std::string_view uid) {
  if (uid.empty() || uid.size() > 64) return false;
  bool dot = false;
  bool part_empty = true;
  for (char c : uid) {
    if (c == '.') {
      if (part_empty) return false;
      dot = true;
      part_empty = true;
    } else if (c >= '0' && c <= '9') {
      part_empty = false;
    } else {
      return false;
    }
  }
  return dot && !part_empty;
}

// Quotes at most 70 characters of the refused text.
std::string bad_uid_text(std::string_view uid) { return fmt::format("UID ไม่ถูกต้อง: {}", cut_chars(uid, 70)); }

}  // namespace clv::node
