// Opening what the file scope allowed without following links, so that a
// folder swapped for a link between the scope check and the open (to /etc,
// say) refuses the open instead of leading out of the scope.
#pragma once

#include <sys/types.h>

#include "shell/capabilities.h"

namespace clv::shell {

// Opens `where.path` (its links already resolved) below `where.root` with
// `flags` (O_CLOEXEC is added) and, when creating, `mode`. Uses openat2 with
// RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH; where the kernel lacks openat2, opens
// without following a final link and compares the descriptor's real path with
// the one asked for. A descriptor, or -errno: -ELOOP or -EXDEV when a link
// or a way out of the root lies on the path.
int open_beneath(const ScopedPath& where, int flags, mode_t mode = 0);

}  // namespace clv::shell
