// The gateway's IPC commands.
#pragma once

#include "ipc/call.h"
#include "app/commands.h"

namespace clv::pacs {

// Arguments `gateway`, `hn`: the patient's studies, newest first.
rt::Task<app::CommandResult> pacs_studies(ipc::Call call);
// Arguments `gateway`, `studyUid`: the study's date and series.
rt::Task<app::CommandResult> pacs_series(ipc::Call call);
// Arguments `gateway`, `studyUid`, `seriesUid`, `sopUid`, `date`, and the
// calling window: one DICOM file's bytes.
rt::Task<app::CommandResult> pacs_image(ipc::Call call);

}  // namespace clv::pacs
