/*
 * Reads a URL's scheme by the RFC 3986 character rules and turns a local "file" URL into a UTF-8
 * path: the authority must be empty or localhost, and the query and fragment are dropped before
 * percent-decoding.
 */
#include "base/file_url.h"

#include "base/text.h"

namespace clv::base {

namespace {

constexpr std::string_view kFileScheme = "file";

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool more = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // The first character must be a letter; digits, '+', '-' and '.' count only after it, so "1x:"
    // has no scheme.
    if (!alpha && !(i > 0 && more)) return std::nullopt;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

std::optional<std::string> local_file_path(std::string_view url) {
  if (url_scheme(url) != kFileScheme) return std::nullopt;
  // Skips "file:"; the scheme check proved that the colon follows it directly.
  std::string_view rest = url.substr(kFileScheme.size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !ascii_iequals(host, "localhost")) return std::nullopt;
  std::string_view path = rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  std::string decoded = percent_decode(path);
  // A "%00" escape is refused here rather than returned as an embedded NUL.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return utf8_lossy(decoded);
}

}  // namespace clv::base
