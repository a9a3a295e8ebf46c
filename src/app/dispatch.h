#pragma once

#include <string_view>

#include "ipc/call.h"
#include "app/commands.h"

namespace clv::app {

// The route of a command name: exact bytes, no trimming or case folding.
const Route* find_route(std::string_view name);

// Runs a sync route inside this call, or spawns an async one; either way the
// call is answered exactly once, exceptions included.
void run_route(const Route& route, ipc::Call& call);

// Runs or spawns the named command. False when the name is none of the
// program's: the call is left unanswered for the framework to reject.
bool dispatch_ipc_command(ipc::Call& call);

}  // namespace clv::app
