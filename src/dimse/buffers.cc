#include "dimse/buffers.h"

#include <malloc.h>

#include <mutex>
#include <vector>

namespace clv::dimse {

namespace {

struct RecycledBuffers {
  std::mutex mu;
  std::vector<ByteVec> kept;
  std::size_t total = 0;
};

RecycledBuffers& recycled() {
  static auto* r = new RecycledBuffers;  // never destroyed: buffers may be let go during exit
  return *r;
}

void give_back(ByteVec* bytes) {
  std::unique_ptr<ByteVec> owned(bytes);
  std::size_t cap = owned->capacity();
  if (cap == 0 || cap > kRecycledBufferMax) return;
  auto& r = recycled();
  std::lock_guard lock(r.mu);
  if (r.total + cap > kRecycledTotalMax) return;
  owned->clear();
  r.total += cap;
  r.kept.push_back(std::move(*owned));
}

}  // namespace

ByteVec take_buffer(std::size_t capacity) {
  auto& r = recycled();
  {
    std::lock_guard lock(r.mu);
    std::size_t best = r.kept.size();
    for (std::size_t i = 0; i < r.kept.size(); ++i) {
      std::size_t c = r.kept[i].capacity();
      if (c >= capacity && c / 2 <= capacity && (best == r.kept.size() || c < r.kept[best].capacity())) best = i;
    }
    if (best < r.kept.size()) {
      ByteVec out = std::move(r.kept[best]);
      r.kept.erase(r.kept.begin() + static_cast<long>(best));
      r.total -= out.capacity();
      return out;
    }
  }
  ByteVec out;
  out.reserve(capacity);
  return out;
}

void return_freed_buffers_to_system() {
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingFrom)); });
}

SharedBytes share_buffer(ByteVec&& bytes) {
  return SharedBytes(new ByteVec(std::move(bytes)), [](const ByteVec* b) { give_back(const_cast<ByteVec*>(b)); });
}

std::size_t recycled_bytes() {
  auto& r = recycled();
  std::lock_guard lock(r.mu);
  return r.total;
}

}  // namespace clv::dimse
