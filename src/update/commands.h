// The update commands of the page.
#pragma once

#include "app/commands.h"
#include "ipc/call.h"

namespace clv::update {

// No arguments: null, or {version, current, notes, date} of a newer release,
// which is kept in `Pending` for update_install.
rt::Task<app::CommandResult> update_check(ipc::Call call);

// Argument `progress`, the page's channel: downloads, checks and installs the
// pending release, sending {done, total} for each received piece; null when
// installed.
rt::Task<app::CommandResult> update_install(ipc::Call call);

}  // namespace clv::update
