/*
 * Keeps one file descriptor shared by all copies of a FileRange and closes it when the last copy
 * goes; read() copies the range into memory with positioned reads.
 */
#include "ipc/file_range.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace clv {

FileRange::Owned::~Owned() {
  if (fd >= 0) ::close(fd);
}

FileRange::FileRange(int fd, std::uint64_t offset, std::uint64_t length) : offset_(offset), length_(length) {
  auto owned = std::make_shared<Owned>();
  owned->fd = fd;
  fd_ = std::move(owned);
}

Result<Bytes> FileRange::read() const {
  std::vector<std::uint8_t> data(length_);
  std::uint64_t done = 0;
  while (done < length_) {
    // pread leaves the descriptor's file offset unchanged, so copies sharing one descriptor do not
    // move each other's position.
    ssize_t n = ::pread(fd_->fd, data.data() + done, length_ - done, static_cast<off_t>(offset_ + done));
    if (n < 0 && errno == EINTR) continue;
    // A zero return is end of file before the range is filled.
    if (n <= 0) return fail("the file ended before the bytes it should hold");
    done += std::uint64_t(n);
  }
  return Bytes(std::move(data));
}

}  // namespace clv
