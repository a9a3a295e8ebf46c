// The DICOM client commands as the dispatcher starts them.
#pragma once

#include "ipc/call.h"
#include "app/commands.h"

namespace clv::dimse {

rt::Task<app::CommandResult> dimse_echo(ipc::Call call);
rt::Task<app::CommandResult> dimse_image(ipc::Call call);
rt::Task<app::CommandResult> dimse_send(ipc::Call call);

}  // namespace clv::dimse
