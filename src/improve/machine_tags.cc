/*
 * Turns two Linux system texts into usage tags. os_tag reads the major version from VERSION_ID.
 * memory_bytes and memory_tag turn the MemTotal line into a size class. machine_tags_from keeps
 * only the tags that is_counted_key accepts, and start_machine_tags runs machine_tags on a
 * detached thread that counts each one.
 */
#include "improve/machine_tags.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <thread>

#include "improve/counters.h"

namespace clv::improve {

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kKiB = 1024;

std::string read_text_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty string, and the parsers below turn that into no
  // tag.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value of `key=` on a line of its own, without the shell quoting os-release allows.
std::string_view os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Only a line that starts with the key followed directly by '=' matches, so "VERSION_ID_X=" is
    // skipped; the first matching line wins.
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    // Quotes are dropped only when both ends hold the same mark: "\"22.04\"" becomes 22.04.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace

std::optional<std::string> os_tag(std::string_view os_release) {
  std::string_view version = os_release_value(os_release, "VERSION_ID");
  if (version.empty()) return std::nullopt;
  // Only the text before the first dot is kept: "22.04" gives "os.linux-22", and "39" stays whole.
  return "os.linux-" + std::string(version.substr(0, version.find('.')));
}

std::uint64_t memory_bytes(std::string_view meminfo) {
  constexpr std::string_view key = "MemTotal:";
  auto at = meminfo.find(key);
  // Only the first "MemTotal:" is examined, and it must start a line; otherwise the result is 0.
  if (at == std::string_view::npos || (at > 0 && meminfo[at - 1] != '\n')) return 0;
  std::string_view rest = meminfo.substr(at + key.size());
  rest = rest.substr(0, rest.find('\n'));
  rest = trim(rest);
  if (!rest.ends_with(" kB")) return 0;
  rest = trim(rest.substr(0, rest.size() - 3));
  std::uint64_t kib = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
  // The digits must fill the text exactly, and the multiplication by 1024 must fit in 64 bits;
  // otherwise the result is 0.
  if (ec != std::errc() || end != rest.data() + rest.size() || kib > UINT64_MAX / kKiB) return 0;
  return kib * kKiB;
}

std::optional<std::string> memory_tag(std::uint64_t bytes) {
  if (bytes == 0) return std::nullopt;
  // Whole GiB, rounded down: 16303612 kB is 16694898688 bytes, which is 15 GiB, so the tag is
  // "ram.16".
  std::uint64_t g = bytes / kGiB;
  if (g < 9) return "ram.le8";
  if (g < 17) return "ram.16";
  if (g < 33) return "ram.32";
  return "ram.gt32";
}

std::vector<std::string> machine_tags_from(std::string_view os_release, std::string_view meminfo) {
  std::vector<std::string> tags;
  for (auto tag : {os_tag(os_release), memory_tag(memory_bytes(meminfo))})
    if (tag && is_counted_key(*tag)) tags.push_back(*tag);
  return tags;
}

void machine_tags() {
  // The files are read before the store is touched; no lock is held meanwhile.
  auto tags = machine_tags_from(read_text_file("/etc/os-release"), read_text_file("/proc/meminfo"));
  for (const auto& tag : tags) count_usage(tag);
}

void start_machine_tags() { std::thread(machine_tags).detach(); }

}  // namespace clv::improve
