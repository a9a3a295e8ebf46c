/*
 * Names archive entries, recognises DICOM Part 10 heads, builds the user-facing size and failure
 * texts, and chooses which reader unpacks a file. read_archive opens the path, checks it is a
 * regular file and reads up to seven leading bytes. A RAR signature sends the descriptor, left
 * just past those bytes, to detail::read_rar. Any other file is rewound to offset 0 and handed to
 * detail::read_tar_or_gzip, flagged as gzip when it starts with 1F 8B. Once either reader is
 * called it owns the descriptor.
 */
#include "archive/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "base/text.h"
#include "archive/reader_internal.h"

namespace clv::archive {

namespace {

}  // namespace

// Every "/" piece is checked, so "x/__MACOSX/y" is dropped while "scans/IMG1/" yields "IMG1",
// because empty pieces are skipped.
std::optional<std::string> archive_entry_name(const std::string& stored) {
  std::string_view last;
  std::size_t i = 0;
  // Using <= also visits the piece after the last slash, even when it is empty; the loop ends once
  // i reaches size + 1.
  while (i <= stored.size()) {
    auto end = stored.find('/', i);
    if (end == std::string::npos) end = stored.size();
    std::string_view piece(stored.data() + i, end - i);
    if (piece == "__MACOSX") return std::nullopt;
    if (!piece.empty()) last = piece;
    i = end + 1;
  }
  if (last.empty() || last[0] == '.' || base::ascii_iequals(last, "DICOMDIR")) return std::nullopt;
  // When bytes 254 and 255 hold one two-byte character, last[255] is a continuation byte, so cut
  // backs up to 254 and the whole character is dropped.
  std::size_t cut = std::min<std::size_t>(last.size(), 255);
  // Never cut inside a UTF-8 sequence: back up to its first byte.
  if (cut < last.size()) {
    while (cut > 0 && (static_cast<unsigned char>(last[cut]) & 0xC0) == 0x80) --cut;
  }
  return std::string(last.substr(0, cut));
}

bool is_dicom_part10(std::span<const std::uint8_t> head) {
  return head.size() >= 132 && std::memcmp(head.data() + 128, "DICM", 4) == 0;
}

// "/a/b.tar//" gives "b.tar"; "/", "." and ".." fall back to the whole path.
std::string display_name(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || last == "/") return base::utf8_lossy(path);
  return base::utf8_lossy(last);
}

std::string size_text(std::uint64_t bytes) {
  // Rounds down by shifting: 1.5 GiB prints "1 GB" and 700 KiB prints "0 MB".
  if (bytes < (1ull << 30)) return fmt::format("{} MB", bytes >> 20);
  return fmt::format("{} GB", bytes >> 30);
}

std::string too_large_text(const std::string& display, std::uint64_t limit) {
  return fmt::format("{} ใหญ่เกินไป: ข้อมูลข้างในเกิน {}", display, size_text(limit));
}

std::string entry_too_large_text(const std::string& display) { return fmt::format("ไฟล์ใน {} ใหญ่เกินไป", display); }

Result<ArchiveListing> read_archive(const std::string& path, const std::optional<std::string>& password,
                                    const ArchiveReadOptions& options) {
  const std::string display = display_name(path);
  auto open_failed = [&](int err) { return fail(fmt::format("เปิดไฟล์ {} ไม่ได้: {}", display, std::strerror(err))); };
  // Non-blocking open: a FIFO or device given as a path never stalls the worker.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return open_failed(errno);
  struct stat st{};
  // st is zero-filled, so a failed fstat reports EINVAL rather than its own errno; a FIFO or
  // device also reports EINVAL.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return open_failed(err);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  unsigned char magic[7];
  std::size_t got = 0;
  // Retries after EINTR and keeps reading after short reads; a file shorter than seven bytes just
  // leaves got smaller.
  while (got < sizeof magic) {
    ssize_t n = ::read(fd, magic + got, sizeof magic - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return open_failed(err);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got >= 6 && std::memcmp(magic, "Rar!\x1a\x07", 6) == 0) return detail::read_rar(fd, path, display, password, options);
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    int err = errno;
    ::close(fd);
    return open_failed(err);
  }
  bool gzip = got >= 2 && magic[0] == 0x1F && magic[1] == 0x8B;
  return detail::read_tar_or_gzip(fd, gzip, display, options);
}

}  // namespace clv::archive
