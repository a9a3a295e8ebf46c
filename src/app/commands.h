// The program's IPC commands as the dispatcher routes them. A sync command
// runs on the main thread inside the dispatcher call; an async command is a
// task on the runtime. Either returns its answer; the dispatcher delivers it.
#pragma once

#include <span>
#include <string_view>

#include "ipc/call.h"
#include "runtime/task.h"

namespace clv::app {

using CommandResult = Result<ipc::Answer>;
using SyncCommand = CommandResult (*)(ipc::Call& call);
using AsyncCommand = rt::Task<CommandResult> (*)(ipc::Call call);

struct Route {
  std::string_view name;
  SyncCommand sync = nullptr;
  AsyncCommand async = nullptr;
};

// Every command the program offers.
std::span<const Route> routes();

}  // namespace clv::app
