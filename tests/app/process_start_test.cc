#include "app/process_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace clv::app {
namespace {

bool is_dev_null(int fd) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode);
}

// Runs the repair in a child with `closed` descriptors closed; the child's
// exit code is a bit mask of the descriptors that are /dev/null afterwards
// (bit 3 when a write to 1 and 2 and a read of 0 did not behave).
int child_with_closed(std::initializer_list<int> closed) {
  pid_t pid = fork();
  if (pid == 0) {
    for (int fd : closed) close(fd);
    reopen_closed_std_descriptors();
    int mask = 0;
    for (int fd = 0; fd <= 2; ++fd)
      if (is_dev_null(fd)) mask |= 1 << fd;
    char c;
    if (write(1, "x", 1) != 1 || write(2, "x", 1) != 1 || read(0, &c, 1) != 0) mask |= 8;
    _exit(mask);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessStart, AllThreeClosedBecomeDevNull) { EXPECT_EQ(child_with_closed({0, 1, 2}), 0b111); }

TEST(ProcessStart, OnlyTheClosedOneIsReplaced) {
  // Under ctest standard input may itself be /dev/null; 1 is a pipe or file.
  int before0 = is_dev_null(0) ? 1 : 0;
  int got = child_with_closed({2});
  EXPECT_EQ(got & 0b110, 0b100);
  EXPECT_EQ(got & 1, before0);
}

}  // namespace
}  // namespace clv::app
