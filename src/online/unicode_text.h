// Unicode-aware trimming and counting for texts the user typed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace clv::online {

// `text` without the characters of the Unicode White_Space property at either
// end. `text` is valid UTF-8 (as JSON strings are).
std::string trim_unicode_space(std::string_view text);

// The number of Unicode scalar values in valid UTF-8 `text`.
std::size_t count_characters(std::string_view text);

}  // namespace clv::online
