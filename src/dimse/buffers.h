// Buffers for received objects, recycled: an image's bytes go to the page and
// are dropped soon after, and the next image of the series needs a buffer of
// the same size. Fresh memory costs a page fault per 4 KiB, more than the
// copy from the socket, so a few released buffers are kept for reuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "dimse/pdu.h"
#include "ipc/bytes.h"

namespace clv::dimse {

// A byte buffer that grows without initialising what it adds: the bytes a
// PDV brings are read from the socket straight into it, and zero-filling them
// first would cost more than reading them.
class RawBuffer {
 public:
  RawBuffer() = default;
  // An empty buffer with room for `capacity` bytes.
  explicit RawBuffer(std::size_t capacity);
  RawBuffer(RawBuffer&& o) noexcept
      : bytes_(std::move(o.bytes_)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
  RawBuffer& operator=(RawBuffer&& o) noexcept {
    bytes_ = std::move(o.bytes_);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    return *this;
  }

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }
  std::span<const std::uint8_t> span() const { return {data(), size_}; }
  void clear() { size_ = 0; }

  // Adds `n` bytes at the end, left as they were, and says where they are;
  // the capacity must hold them.
  std::uint8_t* extend(std::size_t n);
  void append(std::span<const std::uint8_t> bytes);

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Buffers larger than this are never kept, nor more than this in all.
inline constexpr std::size_t kRecycledBufferMax = std::size_t{16} << 20;
inline constexpr std::size_t kRecycledTotalMax = std::size_t{32} << 20;

// Allocations of this size and more are mapped on their own and unmapped when
// freed. By default glibc raises that threshold up to 32 MiB as large blocks
// are freed, and freed blocks below it stay in each thread's heap: eight
// receiving threads would then hold far more than the budget counts.
inline constexpr std::size_t kOwnMappingFrom = std::size_t{1} << 20;
void return_freed_buffers_to_system();

// An empty buffer whose capacity is at least `capacity` (a kept one when one
// fits without wasting more than half of it).
RawBuffer take_buffer(std::size_t capacity);
// Shares a finished buffer as bytes; when the last holder lets go it is kept
// for reuse.
Bytes share_buffer(RawBuffer&& bytes);
// Bytes held in kept buffers now.
std::size_t recycled_bytes();

}  // namespace clv::dimse
