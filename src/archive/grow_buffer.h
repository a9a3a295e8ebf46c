// A byte buffer that grows as data actually arrives, never past a cap. A
// header's claimed size only sets the cap: a member that claims 512 MiB but
// holds a few bytes costs a few bytes. Growth doubles and lands exactly on the
// cap, so an entry that is as long as it said needs no trimming copy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/mman.h>

#include "ipc/bytes.h"

namespace clv {

class GrowBuffer {
 public:
  explicit GrowBuffer(std::size_t cap, std::size_t first = 16 * 1024 * 1024) : cap_(cap), first_(first) {}

  // Room for at least one more byte (none when the cap is reached).
  // Returns where to write and how much fits.
  std::uint8_t* room(std::size_t& n) {
    if (len_ == size_) {
      if (size_ >= cap_) {
        n = 0;
        return nullptr;
      }
      std::size_t next = size_ == 0 ? first_ : size_ * 2;
      next = std::min(std::max<std::size_t>(next, 1), cap_);
      grow_to(next);
    }
    n = size_ - len_;
    return buf_.get() + len_;
  }
  void commit(std::size_t n) { len_ += n; }
  void append(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      std::size_t space = 0;
      std::uint8_t* dst = room(space);
      if (!dst) return;
      std::size_t k = std::min(space, n);
      std::memcpy(dst, p, k);
      commit(k);
      p += k;
      n -= k;
    }
  }
  std::size_t size() const { return len_; }
  bool full() const { return len_ >= cap_; }
  std::span<const std::uint8_t> span() const { return {buf_.get(), len_}; }

  // The bytes written; a buffer much larger than them is trimmed first.
  Bytes take() {
    if (size_ > len_ + len_ / 8 + 4096) grow_to(len_);
    std::shared_ptr<const std::uint8_t[]> owner(std::move(buf_));
    const std::uint8_t* base = owner.get();
    Bytes out(std::move(owner), base, len_);
    size_ = len_ = 0;
    return out;
  }

 private:
  // The buffer is never zero-filled: every byte handed on was written, and
  // clearing hundreds of MB first cost as much as unpacking them.
  // Large buffers ask for huge pages before they are first touched, and their
  // fresh pages are mapped in one call: taking them one fault at a time costs
  // several times the unpacking itself.
  void grow_to(std::size_t n) {
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    if (n >= kPopulateFrom) {
      auto begin = reinterpret_cast<std::uintptr_t>(bigger.get());
      if (n >= kHugeFrom) {
        std::uintptr_t start = (begin + kHuge - 1) & ~(kHuge - 1), end = (begin + n) & ~(kHuge - 1);
        if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
      }
      std::uintptr_t start = (begin + kPage - 1) & ~(kPage - 1), end = (begin + n) & ~(kPage - 1);
      // Older kernels refuse the advice; the pages then come by faults.
      if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, kPopulateWrite);
    }
    if (len_ > 0) std::memcpy(bigger.get(), buf_.get(), len_);
    buf_ = std::move(bigger);
    size_ = n;
  }
  static constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE (Linux 5.14)
  static constexpr std::uintptr_t kPage = 4096;
  static constexpr std::size_t kPopulateFrom = 256 * 1024;
  static constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  static constexpr std::size_t kHugeFrom = 4 * 1024 * 1024;

  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t size_ = 0;  // allocated
  std::size_t len_ = 0;   // written
  std::size_t cap_;
  std::size_t first_;
};

}  // namespace clv
