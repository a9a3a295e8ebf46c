// The commands small enough to live in the dispatcher itself.
#pragma once

#include "ipc/call.h"
#include "app/commands.h"

namespace clv::app {

CommandResult take_opened(ipc::Call& call);
CommandResult update_start_prompt(ipc::Call& call);

}  // namespace clv::app
