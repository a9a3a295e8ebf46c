/*
 * Turns an error's name and place into a bounded record key and counts it in the month's error
 * map. error_record_key keeps the name only if it is in a fixed list. It keeps the place only if
 * it parses as file:line:column with a bare script or source file name, so any other text
 * collapses to "other". record_error_once adds the key under consent, with a cap on how many
 * distinct keys a month holds.
 */
#include "improve/errors.h"

#include <array>

#include "improve/counters.h"

namespace clv::improve {

namespace {

constexpr std::array<std::string_view, 9> kErrorNames = {
    "Error",          "Panic",          "TypeError",         "RangeError",        "SyntaxError",
    "NetworkError",   "ReferenceError", "InvalidStateError", "QuotaExceededError"};

constexpr std::size_t kShortestFile = 4;   // "a.js"
constexpr std::size_t kLongestFile = 63;
constexpr std::size_t kLongestNumber = 7;
// Script files of the page, and the back end's own sources.
constexpr std::array<std::string_view, 2> kFileEndings = {".js", ".cc"};

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > kLongestNumber) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The name must end in ".js" or ".cc", with only letters, digits, '-' and '_' before it. "app.js"
// passes, while "lib/app.js" and "a.b.js" fail.
bool bare_file_name(std::string_view file) {
  if (file.size() < kShortestFile || file.size() > kLongestFile) return false;
  for (auto ending : kFileEndings) {
    if (!file.ends_with(ending)) continue;
    for (char c : file.substr(0, file.size() - ending.size()))
      if (!name_char(c)) return false;
    return true;
  }
  return false;
}

}  // namespace

std::string error_record_key(std::string_view name, std::string_view place) {
  std::string key(name);
  bool known = false;
  for (auto n : kErrorNames) known = known || n == name;
  if (!known) key = "Error";

  auto last = place.rfind(':');
  if (last != std::string_view::npos && last > 0) {
    auto middle = place.rfind(':', last - 1);
    if (middle != std::string_view::npos) {
      std::string_view file = place.substr(0, middle);
      std::string_view line = place.substr(middle + 1, last - middle - 1);
      std::string_view column = place.substr(last + 1);
      if (all_digits(line) && all_digits(column) && bare_file_name(file))
        return key + "@" + std::string(file) + ":" + std::string(line) + ":" + std::string(column);
    }
  }
  return key + "@other";
}

// A key already present is incremented even when the map is full. A new key is refused once
// kMaxErrorKeys keys exist, and the function then returns false.
bool record_error_once(Stored& r, const std::string& key, const std::string& month, const std::string& version) {
  if (!consent(r)) return false;
  CountMap& errors = month_record_for(r, month, version).errors;
  auto it = errors.find(key);
  if (it != errors.end()) {
    capped_increment(it->second);
    return true;
  }
  if (errors.size() >= kMaxErrorKeys) return false;
  errors.emplace(key, 1);
  return true;
}

}  // namespace clv::improve
