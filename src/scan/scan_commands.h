// The folder scan command as the dispatcher routes it.
#pragma once

#include <string_view>

#include "ipc/call.h"
#include "app/commands.h"
#include "runtime/task.h"

namespace clv::scan {

// The answer's member counting the files left out for names that are not
// UTF-8; present only when that count is above 0.
inline constexpr std::string_view kSkippedNamesKey = "skippedNames";

// The answer's member counting the plain files met when nothing was listed:
// 0 says the places hold no file, more that none of their files is DICOM.
// Absent when something was listed or could not be looked at.
inline constexpr std::string_view kOtherFilesKey = "otherFiles";

// find_dicom_files {paths}: {files, archives, truncated[, skippedNames][, otherFiles]}.
rt::Task<app::CommandResult> find_dicom_files(ipc::Call call);

}  // namespace clv::scan
