// Text conversions any subsystem may use.
#pragma once

#include <string>
#include <string_view>

namespace clv::base {

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// "%XX" escapes turned back into bytes; anything else is kept as it is.
std::string percent_decode(std::string_view text);

}  // namespace clv::base
