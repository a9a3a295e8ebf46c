// A byte buffer that grows as data actually arrives, never past a cap. A
// header's claimed size only sets the cap: a member that claims 512 MiB but
// holds a few bytes costs a few bytes. Growth doubles and lands exactly on the
// cap, so an entry that is as long as it said needs no trimming.
//
// The buffer is a mapping of its own that grows in place (the kernel moves its
// pages, nothing is copied), as the gateway's answer buffer does: a stream
// read to its cap never holds the old buffer beside the new one, so reading
// up to a limit costs the limit, not one and a half or twice it. It keeps off
// the shared buffer arena: the RAR child fills these after a fork, where a
// lock another thread held at the fork would never be let go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <sys/mman.h>
#include <utility>

#include "ipc/bytes.h"

namespace clv {

class GrowBuffer {
 public:
  explicit GrowBuffer(std::size_t cap, std::size_t first = 16 * 1024 * 1024) : cap_(cap), first_(first) {}
  ~GrowBuffer() { release(); }
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;

  // Room for at least one more byte (none when the cap is reached).
  // Returns where to write and how much fits. Throws std::bad_alloc when no
  // memory can be mapped.
  std::uint8_t* room(std::size_t& n) {
    if (len_ == usable()) {
      if (len_ >= cap_) {
        n = 0;
        return nullptr;
      }
      std::size_t next = mapped_ == 0 ? first_ : mapped_ * 2;
      grow_to(std::min(std::max<std::size_t>(next, 1), cap_));
    }
    n = usable() - len_;
    return base_ + len_;
  }
  void commit(std::size_t n) { len_ += n; }
  void append(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      std::size_t space = 0;
      std::uint8_t* dst = room(space);
      if (!dst) return;
      std::size_t k = std::min(space, n);
      std::copy_n(p, k, dst);
      commit(k);
      p += k;
      n -= k;
    }
  }
  std::size_t size() const { return len_; }
  bool full() const { return len_ >= cap_; }
  std::span<const std::uint8_t> span() const { return {base_, len_}; }

  // The bytes written; the pages past them are given back first.
  Bytes take() {
    std::size_t keep = round_up(len_);
    if (base_ && keep < mapped_) {
      if (keep == 0) {
        release();
      } else if (::mremap(base_, mapped_, keep, 0) != MAP_FAILED) {  // shrinking never moves
        mapped_ = keep;
      }
    }
    std::uint8_t* base = std::exchange(base_, nullptr);
    std::size_t mapped = std::exchange(mapped_, 0), len = std::exchange(len_, 0);
    if (!base) return Bytes();
    std::shared_ptr<const void> owner(base, [mapped](const void* p) { ::munmap(const_cast<void*>(p), mapped); });
    return Bytes(std::move(owner), base, len);
  }

 private:
  static std::size_t round_up(std::size_t n) { return (n + kPage - 1) / kPage * kPage; }
  std::size_t usable() const { return std::min(mapped_, cap_); }

  // The buffer is never zero-filled: every byte handed on was written, and
  // clearing hundreds of MB first cost as much as unpacking them.
  // Large buffers ask for huge pages, and their fresh pages are mapped in one
  // call: taking them one fault at a time costs several times the unpacking.
  void grow_to(std::size_t n) {
    std::size_t size = round_up(n);
    void* p = base_ ? ::mremap(base_, mapped_, size, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    std::size_t fresh_from = mapped_;
    base_ = static_cast<std::uint8_t*>(p);
    mapped_ = size;
    if (size >= kHugeFrom) (void)::madvise(base_, size, MADV_HUGEPAGE);
    // Older kernels refuse the advice; the pages then come by faults.
    if (size - fresh_from >= kPopulateFrom) (void)::madvise(base_ + fresh_from, size - fresh_from, kPopulateWrite);
  }
  void release() {
    if (base_) ::munmap(base_, mapped_);
    base_ = nullptr;
    mapped_ = len_ = 0;
  }

  static constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE (Linux 5.14)
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kPopulateFrom = 256 * 1024;
  static constexpr std::size_t kHugeFrom = 4 * 1024 * 1024;

  std::uint8_t* base_ = nullptr;
  std::size_t mapped_ = 0;  // a whole number of pages
  std::size_t len_ = 0;     // written
  std::size_t cap_;
  std::size_t first_;
};

}  // namespace clv
