// The process entry: make the process safe to run, then hand over to run().
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/run.h"

namespace {

// A program started with a standard descriptor closed would otherwise hand
// that number to the first file it opens, and write logs into it.
void reopen_closed_std_descriptors() {
  int null_fd = -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (null_fd >= 0 && dup2(null_fd, fd) == fd) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened < 0) std::abort();
    if (opened != fd) {
      if (dup2(opened, fd) != fd) std::abort();
      close(opened);
    }
    null_fd = fd;
  }
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_std_descriptors();
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::fprintf(stderr, "calvora: fatal: cannot ignore SIGPIPE\n");
    std::abort();
  }
  pthread_setname_np(pthread_self(), "main");
  clv::app::run(argc, argv);
}
