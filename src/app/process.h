// Starting programs without a shell, so no argument is ever parsed as a command.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ipc/result.h"

namespace clv::app {

// Starts `program` (looked up in PATH when it has no slash) with `args`
// (args[0] included); fails with the system's reason when it cannot be run.
// `env` entries ("NAME=value") are added to this process's environment.
Result<pid_t> start_process(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {});

// The environment variable that hands a restarted instance the read end of a
// pipe whose write end only the old process holds.
inline constexpr const char* kRestartFdVariable = "CLV_RESTART_FD";

// In a restarted instance: waits (at most `limit_ms`) until the process that
// started it has ended, so its single-instance name and usage record are free.
void wait_for_previous_instance(int limit_ms = 10000);

// Waits for the child on a thread of its own, so it never stays a zombie.
void reap_in_background(pid_t pid);

// The running executable's path as the system reported it at the first call
// (made at start); empty when unknown.
std::string executable_path();

// The arguments this process was started with, its own program path first.
std::vector<std::string> own_arguments();

}  // namespace clv::app
