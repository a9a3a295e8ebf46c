// Text conversions shared by commands.
#pragma once

#include <string>
#include <string_view>

namespace clv {

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace clv
