#include "base/buffers.h"

#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace clv::base {

// One mapping: a chunk that buffers are carved from in turn, or one large
// buffer's own.
struct BufferRegion {
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;  // carved so far
  unsigned live = 0;     // buffers carved from it and not yet released
};

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Carved buffers start on cache lines.
constexpr std::size_t kCarveAlign = 64;

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// `size` bytes (a multiple of the page size) mapped at a huge-page boundary
// and marked for huge pages when they can hold one. Throws std::bad_alloc.
std::uint8_t* map_region(std::size_t size) {
  if (size < kHugePage) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
  }
  // Map a huge page more than needed and unmap what lies outside the aligned range.
  void* p = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto* raw = static_cast<std::uint8_t*>(p);
  auto* base = reinterpret_cast<std::uint8_t*>(round_up(reinterpret_cast<std::uintptr_t>(raw), kHugePage));
  if (base > raw) ::munmap(raw, static_cast<std::size_t>(base - raw));
  std::size_t tail = static_cast<std::size_t>(raw + size + kHugePage - (base + size));
  if (tail > 0) ::munmap(base + size, tail);
  // Only a hint: without huge pages the buffer works as well, more slowly.
  (void)::madvise(base, size, MADV_HUGEPAGE);
  return base;
}

void unmap_region(BufferRegion* r) {
  ::munmap(r->base, r->size);
  delete r;
}

// Chunks mapped and touched ahead of the receiving threads, so that an image's
// bytes land in memory that is there already: touching fresh memory costs
// more than receiving into it, and another core can do it meanwhile.
constexpr std::size_t kSpareChunks = 4;

// The mappings buffers come from: the chunk being carved and the emptied or
// spare mappings kept for reuse.
struct BufferArena {
  std::mutex mu;
  BufferRegion* carving = nullptr;
  std::vector<BufferRegion*> kept;
  std::size_t kept_bytes = 0;
  unsigned making = 0;  // spare chunks being mapped and touched

  // An emptied region of `min`..`max` bytes taken from the kept ones, or nullptr.
  BufferRegion* reuse(std::size_t min, std::size_t max) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      BufferRegion* r = kept[i];
      if (r->size < min || r->size > max) continue;
      kept.erase(kept.begin() + static_cast<long>(i));
      kept_bytes -= r->size;
      return r;
    }
    return nullptr;
  }
  std::size_t spare_chunks() const {
    std::size_t n = 0;
    for (const auto* r : kept) n += r->size == kBufferChunk;
    return n;
  }
  bool wants_spare() const {
    return spare_chunks() + making < kSpareChunks && kept_bytes + kBufferChunk <= kRecycledTotalMax;
  }
  // Takes an emptied region to keep; false when it is to be unmapped.
  bool keep(BufferRegion* r) {
    if (r->size > kRecycledBufferMax || kept_bytes + r->size > kRecycledTotalMax) return false;
    r->used = 0;
    kept.push_back(r);
    kept_bytes += r->size;
    return true;
  }
};

BufferArena& arena() {
  static auto* a = new BufferArena;  // never destroyed: buffers may be let go during exit
  return *a;
}

BufferRegion* new_region(std::size_t size) {
  auto region = std::make_unique<BufferRegion>();
  region->base = map_region(size);
  region->size = size;
  return region.release();
}

// A region of `size` bytes, kept or newly mapped (`max`: the largest kept one
// to take). The caller holds the arena's lock.
BufferRegion* region_of(BufferArena& a, std::size_t size, std::size_t max) {
  if (BufferRegion* r = a.reuse(size, max)) return r;
  return new_region(size);
}

// Every page of the region written once, so that none faults later. Written
// from here rather than asked of the kernel (MADV_POPULATE_WRITE), which holds
// the whole address space's lock while it fills the pages: a receiving thread
// that maps memory or grows its heap meanwhile would wait for all of it. A
// fault holds the lock only for its own page (or only its own mapping's).
void touch(BufferRegion* r) {
  for (std::size_t at = 0; at < r->size; at += kPage) static_cast<volatile std::uint8_t*>(r->base)[at] = 0;
}

// Maps and touches one spare chunk (runs on a thread of its own, started by
// prepare_spares, which counted it as being made).
void make_spare() {
  auto& a = arena();
  BufferRegion* r = nullptr;
  try {
    r = new_region(kBufferChunk);
    touch(r);
  } catch (const std::bad_alloc&) {
  }
  {
    std::lock_guard lock(a.mu);
    --a.making;
    a.kept_bytes -= kBufferChunk;
    if (!r || a.keep(r)) return;
  }
  unmap_region(r);
}

// Starts a thread for each spare chunk wanted: fresh memory can cost more to
// touch than to receive into, so spares are made side by side.
void prepare_spares(BufferArena& a) {
  for (;;) {
    {
      std::lock_guard lock(a.mu);
      if (!a.wants_spare()) return;
      // Counted as kept while it is made, so that kept memory stays within
      // its limit whenever it is looked at.
      ++a.making;
      a.kept_bytes += kBufferChunk;
    }
    try {
      std::thread(make_spare).detach();
    } catch (...) {
      std::lock_guard lock(a.mu);
      --a.making;
      a.kept_bytes -= kBufferChunk;
      return;  // without spares, chunks are mapped as they are needed
    }
  }
}

}  // namespace

std::uint8_t* RawBuffer::extend(std::size_t n) {
  std::uint8_t* at = data() + size_;
  size_ += n;
  return at;
}

void RawBuffer::append(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
}

void RawBuffer::grow(std::size_t capacity) {
  if (capacity <= capacity_) return;
  BufferRegion* r = region_;
  bool own = false;
  if (r) {
    auto& a = arena();
    std::lock_guard lock(a.mu);
    own = r->live == 1 && r != a.carving && r->base == bytes_ && r->size == capacity_;
  }
  if (!own) {
    RawBuffer grown = take_buffer(capacity);
    grown.append(span());
    *this = std::move(grown);
    return;
  }
  std::size_t size = round_up(capacity, kPage);
  void* p = ::mremap(r->base, r->size, size, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  r->base = static_cast<std::uint8_t*>(p);
  r->size = r->used = size;
  (void)::madvise(r->base, size, MADV_HUGEPAGE);
  bytes_ = r->base;
  capacity_ = size;
}

void RawBuffer::release() {
  BufferRegion* r = std::exchange(region_, nullptr);
  bytes_ = nullptr;
  size_ = capacity_ = 0;
  if (!r) return;
  auto& a = arena();
  {
    std::lock_guard lock(a.mu);
    if (--r->live > 0) return;
    if (r == a.carving) {
      r->used = 0;  // carved again from its start, its memory still mapped
      return;
    }
    if (a.keep(r)) return;
  }
  unmap_region(r);
}

RawBuffer take_buffer(std::size_t capacity) {
  if (capacity == 0) return RawBuffer();
  auto& a = arena();
  BufferRegion* unmap = nullptr;
  bool filled_chunk = false;
  RawBuffer out;
  {
    std::lock_guard lock(a.mu);
    if (capacity <= kCarvedBufferMax) {
      // The next buffer starts on a cache line; this one's capacity is what was asked.
      std::size_t need = round_up(capacity, kCarveAlign);
      BufferRegion* c = a.carving;
      if (!c || c->used + need > c->size) {
        BufferRegion* next = region_of(a, kBufferChunk, kBufferChunk);
        a.carving = next;
        // The chunk given up goes once its last buffer has.
        if (c && c->live == 0 && !a.keep(c)) unmap = c;
        // Spares once a chunk has been filled: a few small objects need none.
        filled_chunk = c != nullptr;
        c = next;
      }
      out = RawBuffer(c->base + c->used, capacity, c);
      c->used += need;
      ++c->live;
    } else {
      std::size_t size = round_up(capacity, kPage);
      BufferRegion* r = region_of(a, size, size * 2);
      r->used = r->size;
      r->live = 1;
      out = RawBuffer(r->base, r->size, r);
    }
  }
  if (unmap) unmap_region(unmap);
  if (filled_chunk) prepare_spares(a);
  return out;
}

Bytes share_buffer(RawBuffer&& bytes) {
  auto held = std::make_shared<const RawBuffer>(std::move(bytes));
  const std::uint8_t* data = held->data();
  std::size_t size = held->size();
  return Bytes(std::move(held), data, size);
}

std::size_t recycled_bytes() {
  auto& a = arena();
  std::lock_guard lock(a.mu);
  return a.kept_bytes;
}

}  // namespace clv::base
