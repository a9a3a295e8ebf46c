// What the RAR path shares with the folder scan: how a multi-volume set names
// its first volume, a list-mode look at an archive's flags, and the UTF-8
// locale under which UnRAR converts names and passwords.
#pragma once

#include <clocale>
#include <optional>
#include <string>

namespace clv::archive {

inline constexpr unsigned kRarVolume = 0x0001;
inline constexpr unsigned kRarEncryptedHeaders = 0x0080;
inline constexpr unsigned kRarFirstVolume = 0x0100;

// The first volume's path by the set's naming: x.part2.rar gives x.part1.rar,
// x.part07.rar gives x.part01.rar; a name without a volume number is kept.
std::string first_volume_path(const std::string& path);

// Whether the name says "a later part" (x.part2.rar, x.part07.rar). Used where
// encrypted headers hide the volume flags until the archive is read.
bool is_later_part_name(const std::string& path);

// The archive flags from a list-mode open without password; none when UnRAR
// cannot open it or the path is not a regular file (a final link is followed
// only with `follow_links`). The library runs in a child process and is
// handed the descriptor checked here, never the path.
std::optional<unsigned> rar_archive_flags(const std::string& path, bool follow_links);

// The path as UnRAR's wide text.
std::wstring to_wide(const std::string& utf8);

// UnRAR turns wide names into bytes and passwords into wide text through the C
// library's locale; under "C" Thai names and passwords fail. This switches the
// calling thread (only) to a UTF-8 locale for the guard's lifetime.
class Utf8LocaleScope {
 public:
  Utf8LocaleScope();
  ~Utf8LocaleScope();
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

 private:
  locale_t previous_ = nullptr;
};

}  // namespace clv::archive
