// Commands about the application as a whole: quitting, restarting, the
// program's path and the user guide.
#pragma once

#include <string>

#include "ipc/call.h"
#include "app/commands.h"

namespace clv::app {

CommandResult quit_app(ipc::Call& call);
CommandResult restart_app(ipc::Call& call);
CommandResult program_file(ipc::Call& call);
CommandResult open_guide(ipc::Call& call);

// Opens the user guide in the desktop's handler for its address; never fails.
void open_user_guide(const ipc::Json& config);

// "https://{maker server}/calvora/guide.pdf".
std::string user_guide_url(const ipc::Json& config);

}  // namespace clv::app
