/*
 * Wraps write and fsync in loops that retry only on EINTR, so an interrupting signal never counts
 * as a failure.
 */
#include "base/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace clv::base {

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes ends the loop as a failure instead of letting it spin.
    if (n <= 0) return false;
    at += n;
    size -= std::size_t(n);
  }
  return true;
}

bool sync_fd(int fd) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) return false;
  return true;
}

}  // namespace clv::base
