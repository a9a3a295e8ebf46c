/*
 * Fills closed standard descriptors with /dev/null before the program opens anything else.
 */
#include "app/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace clv::app {

void reopen_closed_std_descriptors() {
  int null_fd = -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Once one descriptor holds /dev/null, later closed ones are duplicated from it instead of
    // opening the file again.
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

}  // namespace clv::app
