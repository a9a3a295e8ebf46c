// The ZIP member command as the dispatcher routes it.
#pragma once

#include "ipc/call.h"
#include "app/commands.h"
#include "runtime/task.h"

namespace clv::archive {

// zip_entry {path, index, password?}: the member's bytes.
rt::Task<app::CommandResult> zip_entry(ipc::Call call);

}  // namespace clv::archive
