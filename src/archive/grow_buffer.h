// A byte buffer that grows as data actually arrives, never past a cap. A
// header's claimed size only sets the cap: a member that claims 512 MiB but
// holds a few bytes costs a few bytes. Growth doubles and lands exactly on the
// cap, so an entry that is as long as it said needs no trimming copy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <vector>

namespace clv {

class GrowBuffer {
 public:
  explicit GrowBuffer(std::size_t cap, std::size_t first = 16 * 1024 * 1024) : cap_(cap), first_(first) {}

  // Room for at least one more byte (none when the cap is reached).
  // Returns where to write and how much fits.
  std::uint8_t* room(std::size_t& n) {
    if (len_ == buf_.size()) {
      if (buf_.size() >= cap_) {
        n = 0;
        return nullptr;
      }
      std::size_t next = buf_.empty() ? first_ : buf_.size() * 2;
      next = std::min(std::max<std::size_t>(next, 1), cap_);
      grow_to(next);
    }
    n = buf_.size() - len_;
    return buf_.data() + len_;
  }
  void commit(std::size_t n) { len_ += n; }
  void append(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      std::size_t space = 0;
      std::uint8_t* dst = room(space);
      if (!dst) return;
      std::size_t k = std::min(space, n);
      std::copy(p, p + k, dst);
      commit(k);
      p += k;
      n -= k;
    }
  }
  std::size_t size() const { return len_; }
  bool full() const { return len_ >= cap_; }
  std::vector<std::uint8_t> take() {
    buf_.resize(len_);
    if (buf_.capacity() > len_ + len_ / 8 + 4096) buf_.shrink_to_fit();
    return std::move(buf_);
  }

 private:
  // Large buffers ask for huge pages before they are first touched: filling
  // hundreds of MB page by page costs more than unpacking them.
  // Fresh pages are also mapped in one call before they are written: taking
  // them one fault at a time costs several times the unpacking itself.
  void grow_to(std::size_t n) {
    if (n >= kPopulateFrom) {
      std::vector<std::uint8_t> bigger;
      bigger.reserve(n);
      auto begin = reinterpret_cast<std::uintptr_t>(bigger.data());
      if (n >= kHugeFrom) {
        std::uintptr_t start = (begin + kHuge - 1) & ~(kHuge - 1), end = (begin + n) & ~(kHuge - 1);
        if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
      }
      std::uintptr_t start = (begin + kPage - 1) & ~(kPage - 1), end = (begin + n) & ~(kPage - 1);
      // Older kernels refuse the advice; the pages then come by faults.
      if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, kPopulateWrite);
      bigger.assign(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(len_));
      bigger.resize(n);
      buf_ = std::move(bigger);
    } else {
      buf_.resize(n);
    }
  }
  static constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE (Linux 5.14)
  static constexpr std::uintptr_t kPage = 4096;
  static constexpr std::size_t kPopulateFrom = 256 * 1024;
  static constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  static constexpr std::size_t kHugeFrom = 4 * 1024 * 1024;

  std::vector<std::uint8_t> buf_;
  std::size_t len_ = 0;
  std::size_t cap_;
  std::size_t first_;
};

}  // namespace clv
