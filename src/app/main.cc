// The process entry: make the process safe to run, then hand over to run().
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/process.h"
#include "app/run.h"
#include "app/process_start.h"

int main(int argc, char** argv) {
  clv::app::reopen_closed_std_descriptors();
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::fprintf(stderr, "calvora: fatal: cannot ignore SIGPIPE\n");
    std::abort();
  }
  // The main thread's name is also the process's name on Linux: process
  // lists (ps, top, the desktop's monitor) show this program as "main".
  pthread_setname_np(pthread_self(), "main");
  clv::app::executable_path();  // taken now, before an update can move it
  clv::app::wait_for_previous_instance();
  clv::app::run(argc, argv);
}
