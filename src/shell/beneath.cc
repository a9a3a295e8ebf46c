#include "shell/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

namespace clv::shell {

namespace {

namespace fs = std::filesystem;

// `path` relative to `root`, component by component ("." for the root
// itself); none when it does not lie under it.
std::optional<fs::path> relative_to(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return std::nullopt;
    ++p;
  }
  fs::path rel;
  for (; p != path.end(); ++p)
    if (!p->empty()) rel /= *p;
  return rel.empty() ? fs::path(".") : rel;
}

// glibc 2.36 has no wrapper for openat2.
long openat2_no_links(int dir, const char* rel, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;  // any other mode is refused
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  return ::syscall(SYS_openat2, dir, rel, &how, sizeof how);
}

std::string real_path_of(int fd) {
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 && std::size_t(n) < sizeof buf ? std::string(buf, std::size_t(n)) : std::string();
}

// Without openat2: the last step follows no link, and the descriptor must
// show the very path that was asked for, or a link on the way led elsewhere.
int open_checked(int dir, const fs::path& rel, int flags, mode_t mode) {
  int fd = ::openat(dir, rel.c_str(), flags | O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  fs::path root = real_path_of(dir);
  fs::path expected = rel == "." ? root : root / rel;
  if (root.empty() || real_path_of(fd) != expected.native()) {
    ::close(fd);
    return -ELOOP;
  }
  return fd;
}

}  // namespace

int open_beneath(const ScopedPath& where, int flags, mode_t mode) {
  auto rel = relative_to(where.path, where.root);
  if (!rel) return -EXDEV;
  int dir = ::open(where.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -errno;
  flags |= O_CLOEXEC;
  long fd = openat2_no_links(dir, rel->c_str(), flags, mode);
  int result = fd >= 0 ? int(fd) : -errno;
  if (result == -ENOSYS) result = open_checked(dir, *rel, flags, mode);
  ::close(dir);
  return result;
}

}  // namespace clv::shell
