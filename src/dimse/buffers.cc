/*
 * Keeps a bounded pool of emptied buffers for reuse. share_buffer wraps a finished RawBuffer in a
 * shared owner whose deleter passes it to give_back. give_back keeps the buffer only while it and
 * the pool total stay within their limits. take_buffer hands out the smallest kept buffer that
 * fits, or else a new one.
 */
#include "dimse/buffers.h"

#include <malloc.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace clv::dimse {

RawBuffer::RawBuffer(std::size_t capacity)
    : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {}

// The caller must keep size plus n within capacity; only size_ moves, and the new bytes are left
// unwritten.
std::uint8_t* RawBuffer::extend(std::size_t n) {
  std::uint8_t* at = data() + size_;
  size_ += n;
  return at;
}

void RawBuffer::append(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
}

namespace {

struct RecycledBuffers {
  std::mutex mu;
  std::vector<RawBuffer> kept;
  std::size_t total = 0;
};

RecycledBuffers& recycled() {
  static auto* r = new RecycledBuffers;  // never destroyed: buffers may be let go during exit
  return *r;
}

void give_back(RawBuffer* bytes) {
  std::unique_ptr<RawBuffer> owned(bytes);
  std::size_t cap = owned->capacity();
  if (cap == 0 || cap > kRecycledBufferMax) return;
  auto& r = recycled();
  std::lock_guard lock(r.mu);
  // A buffer that would push the pool past its total is freed when owned goes out of scope.
  if (r.total + cap > kRecycledTotalMax) return;
  owned->clear();
  r.total += cap;
  r.kept.push_back(std::move(*owned));
}

}  // namespace

RawBuffer take_buffer(std::size_t capacity) {
  auto& r = recycled();
  {
    std::lock_guard lock(r.mu);
    std::size_t best = r.kept.size();
    for (std::size_t i = 0; i < r.kept.size(); ++i) {
      std::size_t c = r.kept[i].capacity();
      // A buffer fits when its capacity c is at least the request and no more than twice it. A 3
      // MiB request can take a 4 MiB buffer but not an 8 MiB one.
      if (c >= capacity && c / 2 <= capacity && (best == r.kept.size() || c < r.kept[best].capacity())) best = i;
    }
    if (best < r.kept.size()) {
      RawBuffer out = std::move(r.kept[best]);
      r.kept.erase(r.kept.begin() + static_cast<long>(best));
      r.total -= out.capacity();
      return out;
    }
  }
  return RawBuffer(capacity);
}

void return_freed_buffers_to_system() {
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingFrom)); });
}

Bytes share_buffer(RawBuffer&& bytes) {
  auto* held = new RawBuffer(std::move(bytes));
  std::shared_ptr<const RawBuffer> owner(held, [](const RawBuffer* b) { give_back(const_cast<RawBuffer*>(b)); });
  return Bytes(std::move(owner), held->data(), held->size());
}

std::size_t recycled_bytes() {
  auto& r = recycled();
  std::lock_guard lock(r.mu);
  return r.total;
}

}  // namespace clv::dimse
