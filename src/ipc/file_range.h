// Bytes of an answer that already lie in a file: a read-only descriptor and
// the range within it. A transport that can pass descriptors hands the range
// on without reading it; any other reads it into memory with `read()`.
#pragma once

#include <cstdint>
#include <memory>

#include "ipc/bytes.h"
#include "ipc/result.h"

namespace clv {

class FileRange {
 public:
  // Takes ownership of `fd`, which must be open for reading.
  FileRange(int fd, std::uint64_t offset, std::uint64_t length);

  int fd() const { return fd_->fd; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t size() const { return length_; }
  // The range's bytes in memory; fails when the file holds fewer.
  Result<Bytes> read() const;

 private:
  struct Owned {
    int fd = -1;
    ~Owned();
  };
  std::shared_ptr<const Owned> fd_;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace clv
