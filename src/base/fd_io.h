// Whole writes and syncs on a descriptor, repeated when a signal interrupts them.
#pragma once

#include <cstddef>

namespace clv::base {

// Writes all `size` bytes; false when a write fails or writes nothing.
bool write_all(int fd, const void* data, std::size_t size);

// fsync; false when it fails.
bool sync_fd(int fd);

}  // namespace clv::base
