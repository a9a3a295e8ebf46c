// Receive buffers: carved side by side from shared mappings, each keeps its
// own bytes, and their memory goes back once they are let go.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/buffers.h"
#include "peers.h"

using namespace clv;
using namespace clv::base;

namespace {

std::uint8_t fill_of(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + 1); }

}  // namespace

TEST(ReceiveBuffers, EachBufferKeepsItsOwnBytes) {
  // Sizes around the cache-line step, an image, the carving limit and beyond,
  // enough of each to run through several chunks.
  const std::vector<std::size_t> sizes = {1, 63, 64, 65, 524800, kCarvedBufferMax, kCarvedBufferMax + 1};
  std::vector<RawBuffer> held;
  for (std::size_t s : sizes)
    for (std::size_t n = 0; n < 3 * kBufferChunk / s + 2 && n < 40; ++n) held.push_back(take_buffer(s));
  for (std::size_t i = 0; i < held.size(); ++i) {
    std::size_t n = held[i].capacity();
    std::memset(held[i].extend(n), fill_of(i), n);
  }
  std::size_t at = 0;
  for (std::size_t s : sizes)
    for (std::size_t n = 0; n < 3 * kBufferChunk / s + 2 && n < 40; ++n, ++at) {
      const auto& b = held[at];
      if (s <= kCarvedBufferMax) EXPECT_EQ(b.capacity(), s) << "carved as asked";
      else EXPECT_GE(b.capacity(), s);
      ASSERT_EQ(b.size(), b.capacity());
      EXPECT_EQ(b.data()[0], fill_of(at)) << s << " #" << n;
      EXPECT_EQ(b.data()[b.size() - 1], fill_of(at)) << s << " #" << n;
    }
  // Moved and shared, the bytes stay where they are (the first image-sized one).
  const std::size_t image = 4 * 40;
  ASSERT_EQ(held[image].size(), 524800u);
  const std::uint8_t* where = held[image].data();
  RawBuffer moved = std::move(held[image]);
  EXPECT_EQ(held[image].data(), nullptr);
  Bytes shared = share_buffer(std::move(moved));
  EXPECT_EQ(shared.data(), where);
  EXPECT_EQ(shared.size(), 524800u);
}

TEST(ReceiveBuffers, MemoryGoesBackOnceEveryBufferIsLetGo) {
  const long base = test::proc_status_kib("VmRSS");
  {
    // 256 MiB of images, half of them shared out as the store does.
    std::vector<RawBuffer> raw;
    std::vector<Bytes> shared;
    for (int i = 0; i < 512; ++i) {
      RawBuffer b = take_buffer(524800);
      std::memset(b.extend(b.capacity()), 1, b.capacity());
      if (i % 2) shared.push_back(share_buffer(std::move(b)));
      else raw.push_back(std::move(b));
    }
    EXPECT_GT(test::proc_status_kib("VmRSS") - base, 200L << 10) << "the buffers were touched";
  }
  EXPECT_LE(recycled_bytes(), kRecycledTotalMax);
  // What stays: the kept mappings and the chunk being carved.
  const long grew_mib = (test::proc_status_kib("VmRSS") - base) / 1024;
  EXPECT_LE(grew_mib, static_cast<long>((kRecycledTotalMax + kBufferChunk) >> 20) + 4);
}
