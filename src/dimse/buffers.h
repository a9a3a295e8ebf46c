// Buffers for received objects, recycled: an image's bytes go to the page and
// are dropped soon after, and the next image of the series needs a buffer of
// the same size. Fresh memory costs a page fault per 4 KiB, more than the
// copy from the socket, so a few released buffers are kept for reuse.
#pragma once

#include <cstddef>
#include <memory>

#include "dimse/pdu.h"

namespace clv::dimse {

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
ByteVec take_buffer(std::size_t capacity);
// Shares a finished buffer; when the last holder lets go it is kept for reuse.
SharedBytes share_buffer(ByteVec&& bytes);
// Bytes held in kept buffers now.
std::size_t recycled_bytes();

}  // namespace clv::dimse
