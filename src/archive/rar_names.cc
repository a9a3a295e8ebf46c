/*
 * Helpers the RAR code needs: naming in multi-volume sets, UTF-8 to wide text, and a per-thread
 * UTF-8 locale. `first_volume_path` splits off the folder, finds where the last one or two
 * extensions begin, matches the volume number there and rewrites it to 1 at the same width.
 */
#include "archive/rar_names.h"

#define _UNIX
#include <unrar/dll.hpp>

#include <regex>

#include "base/text.h"

namespace clv::archive {

namespace {

struct NameSplit {
  std::string folder;  // with its trailing "/", or empty
  std::string file;
};

NameSplit split_name(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The extension of a file name: after its last dot, unless that dot is first.
std::optional<std::size_t> extension_dot(const std::string& name) {
  auto dot = name.rfind('.');
  // A leading dot is not an extension: ".hidden" has none, and neither has "..".
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  return dot;
}

// Where the last one or two extensions of `name` begin.
std::size_t volume_suffix_start(const std::string& name) {
  auto last = extension_dot(name);
  if (!last) return name.size();
  auto before = extension_dot(name.substr(0, *last));
  // Example: "x.part07.rar" has its last dot before "rar" and the one before it before "part07",
  // so the suffix starts at ".part07.rar".
  return before ? *before : *last;
}

const std::regex& volume_pattern() {
  // A trailing ".partN", ".rN" or ".N", optionally followed by ".rar"; group 2 holds the digits.
  static const std::regex re(R"((\.part|\.r?)(\d+)((?:\.rar)?)$)");
  return re;
}

}  // namespace

std::string first_volume_path(const std::string& path) {
  auto [folder, file] = split_name(path);
  std::size_t start = volume_suffix_start(file);
  if (start >= file.size()) return path;
  std::string suffix = file.substr(start);
  std::smatch m;
  if (!std::regex_search(suffix, m, volume_pattern())) return path;
  std::string digits = m[2].str();
  std::string one(digits.size() - 1, '0');
  one += '1';
  // Example: suffix ".part07.rar" has digits at position 5, giving ".part" + "01" + ".rar".
  std::string rebuilt = suffix.substr(0, static_cast<std::size_t>(m.position(2))) + one + m[3].str();
  return folder + file.substr(0, start) + rebuilt;
}

bool is_later_part_name(const std::string& path) {
  static const std::regex re(R"(\.part(\d+)\.rar$)");
  std::smatch m;
  std::string file = split_name(path).file;
  if (!std::regex_search(file, m, re)) return false;
  std::string digits = m[1].str();
  auto nonzero = digits.find_first_not_of('0');
  // Leading zeros are ignored: "part001" and "part000" both give false, "part2" and "part10" give
  // true.
  return nonzero != std::string::npos && digits.substr(nonzero) != "1";
}

std::wstring to_wide(const std::string& utf8) {
  std::string text = base::utf8_lossy(utf8);
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    // Six bits are added per continuation byte; the guard stops at the end of the text when a
    // sequence is cut short.
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    out.push_back(static_cast<wchar_t>(cp));
    i += n;
  }
  return out;
}

Utf8LocaleScope::Utf8LocaleScope() {
  // Built once per process and reused; if neither UTF-8 locale exists, the thread's locale is left
  // unchanged.
  static locale_t utf8 = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", nullptr);
    return l;
  }();
  // uselocale affects only the calling thread; the locale it returns is restored by the
  // destructor.
  if (utf8) previous_ = uselocale(utf8);
}

Utf8LocaleScope::~Utf8LocaleScope() {
  if (previous_) uselocale(previous_);
}

}  // namespace clv::archive
