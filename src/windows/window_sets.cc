/*
 * Converts between window labels and set numbers, and counts how many windows of a set exist.
 */
#include "windows/window_sets.h"

#include <charconv>

namespace clv::windows {

std::uint32_t patient_number(std::string_view label) {
  if (!label.starts_with('p')) return 0;
  std::string_view digits = label.substr(1);
  // The 7 is the length of "-second"; for example, "p3-second" leaves "3".
  if (digits.ends_with("-second")) digits.remove_suffix(7);
  // std::from_chars does not accept a leading '+', so it is stripped here.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Trailing text such as "p3x", or a number too large for 32 bits, gives 0, the same as set 0.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

std::pair<std::string, std::string> window_labels(std::uint32_t set) {
  if (set == 0) return {"main", "second"};
  auto p = "p" + std::to_string(set);
  return {p, p + "-second"};
}

int count_open_windows(ipc::Host& host, std::uint32_t set) {
  auto [first, second] = window_labels(set);
  return int(host.has_window(first)) + int(host.has_window(second));
}

}  // namespace clv::windows
