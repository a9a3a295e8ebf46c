// The folder scan command as the dispatcher routes it.
#pragma once

#include "ipc/call.h"
#include "app/commands.h"
#include "runtime/task.h"

namespace clv::scan {

// find_dicom_files {paths}: {files, archives, truncated}.
rt::Task<app::CommandResult> find_dicom_files(ipc::Call call);

}  // namespace clv::scan
