// URLs handed to the program by the desktop or a second start: their scheme,
// and the local path a "file" URL names. What is opened and what becomes
// readable are both decided here, so the two never differ.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clv::base {

// The URL's RFC 3986 scheme, lower-cased; none when it has none.
std::optional<std::string> url_scheme(std::string_view url);

// The path of a "file" URL on this machine (host empty or "localhost"),
// percent-decoded, with bytes that are not UTF-8 replaced by U+FFFD. None for
// any other URL, a file URL naming another host, or one whose path holds NUL.
std::optional<std::string> local_file_path(std::string_view url);

}  // namespace clv::base
