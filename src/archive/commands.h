// The archive commands as the dispatcher routes them. All use the calling
// window: what one window opened is its own.
#pragma once

#include "ipc/call.h"
#include "app/commands.h"
#include "runtime/task.h"

namespace clv::archive {

// archive_open {path, password?, listed}: {files: [[index, name]...], truncated}.
rt::Task<app::CommandResult> archive_open(ipc::Call call);
// archive_entry {path, index}: the entry's bytes, once.
rt::Task<app::CommandResult> archive_entry(ipc::Call call);
// archive_close {path}: null.
app::CommandResult archive_close(ipc::Call& call);

}  // namespace clv::archive
