// Buffers for objects received from the network: DICOM objects on an
// association, the gateway's answers. An image's bytes are kept until the page
// takes them, a few seconds' worth of images at once, so most of them land in
// memory the process never touched: a page fault per 4 KiB costs more than
// reading the bytes from the socket. Buffers are carved from mappings that
// ask for huge pages (a fault per 2 MiB), threads map and touch the next
// chunks while the receiving threads fill the current one, and a few emptied
// mappings are kept for reuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "ipc/bytes.h"

namespace clv::base {

struct BufferRegion;

// A byte buffer that grows without initialising what it adds: the bytes a
// PDV or an answer brings are written straight into it, and zero-filling them
// first would cost more than reading them.
class RawBuffer {
 public:
  RawBuffer() = default;
  ~RawBuffer() { release(); }
  RawBuffer(RawBuffer&& o) noexcept
      : bytes_(std::exchange(o.bytes_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)),
        region_(std::exchange(o.region_, nullptr)) {}
  RawBuffer& operator=(RawBuffer&& o) noexcept {
    if (this != &o) {
      release();
      bytes_ = std::exchange(o.bytes_, nullptr);
      size_ = std::exchange(o.size_, 0);
      capacity_ = std::exchange(o.capacity_, 0);
      region_ = std::exchange(o.region_, nullptr);
    }
    return *this;
  }

  std::uint8_t* data() { return bytes_; }
  const std::uint8_t* data() const { return bytes_; }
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
  // Makes room for at least `capacity` bytes, keeping those held. A buffer
  // that is a mapping of its own grows in place (the kernel moves its pages,
  // nothing is copied), so growing it never holds two copies; a carved one
  // moves to a new buffer. Throws std::bad_alloc when no memory can be mapped.
  void grow(std::size_t capacity);

 private:
  friend RawBuffer take_buffer(std::size_t capacity);
  RawBuffer(std::uint8_t* bytes, std::size_t capacity, BufferRegion* region)
      : bytes_(bytes), capacity_(capacity), region_(region) {}
  void release();

  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  BufferRegion* region_ = nullptr;  // the mapping the bytes are carved from
};

// Buffers up to this size are carved one after another from shared chunks of
// kBufferChunk bytes; a chunk is unmapped (or kept) once all its buffers are
// gone. A larger buffer is a mapping of its own.
inline constexpr std::size_t kBufferChunk = std::size_t{8} << 20;
inline constexpr std::size_t kCarvedBufferMax = kBufferChunk / 4;
// Emptied mappings larger than this are never kept, nor more than this in all
// (spare chunks included). Once every buffer is gone, what stays mapped is
// that and the chunk last carved.
inline constexpr std::size_t kRecycledBufferMax = std::size_t{16} << 20;
inline constexpr std::size_t kRecycledTotalMax = std::size_t{32} << 20;

// An empty buffer whose capacity is at least `capacity` (a kept mapping when
// one fits without wasting more than half of it). Throws std::bad_alloc when
// no memory can be mapped.
RawBuffer take_buffer(std::size_t capacity);
// Shares a finished buffer as bytes; its memory goes back when the last
// holder lets go.
Bytes share_buffer(RawBuffer&& bytes);
// Bytes held in kept mappings now.
std::size_t recycled_bytes();

}  // namespace clv::base
