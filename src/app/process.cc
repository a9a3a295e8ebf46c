/*
 * Process helpers built directly on POSIX calls. They spawn a program with extra environment
 * entries, wait for a restarting predecessor through an inherited pipe, and reap detached children
 * on threads. They also read the executable path and the command line from /proc.
 */
#include "app/process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace clv::app {

Result<pid_t> start_process(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // The child gets this process's whole environment with the extra entries appended after it. envp
  // only borrows these strings, which outlive the spawn call.
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  bool search = program.find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data())
                  : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  // posix_spawn returns the error number instead of setting errno, so strerror takes rc.
  if (rc != 0) return fail(std::strerror(rc));
  return pid;
}

void wait_for_previous_instance(int limit_ms) {
  const char* value = std::getenv(kRestartFdVariable);
  if (!value) return;
  int fd = std::atoi(value);
  unsetenv(kRestartFdVariable);  // still one thread: nothing reads the environment meanwhile
  // atoi yields 0 for text that is no number. Values 0 to 2 are the standard streams, which must
  // not be closed, so they are ignored.
  if (fd <= 2) return;
  pollfd p{fd, POLLIN, 0};
  char byte;
  // The old process never writes: the read end sees end of file when it is gone.
  while (poll(&p, 1, limit_ms) < 0 && errno == EINTR) {
  }
  (void)!read(fd, &byte, 1);
  close(fd);
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string executable_path() {
  // Read once: after an update has swapped the install folder, the link names
  // the old folder's copy, which no longer exists.
  static const std::string at_start = [] {
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // A result that fills the whole buffer may be truncated, so it counts as unknown, just like a
    // failed readlink.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::string();
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }();
  return at_start;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Arguments are NUL-terminated. For "a\0b\0": start 0 ends at 1, then start 2 ends at 3, and
  // start 4 stops the loop, giving "a" and "b".
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace clv::app
