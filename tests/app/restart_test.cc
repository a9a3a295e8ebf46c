#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/process.h"

namespace clv::app {
namespace {

// The restarted instance goes on only once the old process has ended: the
// old one holds the pipe's write end and never writes to it.
TEST(Restart, NewInstanceWaitsForTheOldProcessToEnd) {
  int gone[2];
  ASSERT_EQ(pipe2(gone, O_CLOEXEC), 0);
  int ended[2];
  ASSERT_EQ(pipe(ended), 0);
  pid_t old_process = fork();
  ASSERT_GE(old_process, 0);
  if (old_process == 0) {  // holds the write end for a while, then says it ends and ends
    close(gone[0]);
    usleep(200000);
    (void)!write(ended[1], "x", 1);
    _exit(0);
  }
  close(gone[1]);
  close(ended[1]);
  fcntl(ended[0], F_SETFL, O_NONBLOCK);
  setenv(kRestartFdVariable, std::to_string(gone[0]).c_str(), 1);
  wait_for_previous_instance();
  EXPECT_EQ(std::getenv(kRestartFdVariable), nullptr);
  char c;
  EXPECT_EQ(read(ended[0], &c, 1), 1) << "went on before the old process had ended";
  EXPECT_EQ(fcntl(gone[0], F_GETFD), -1);  // the read end is closed
  waitpid(old_process, nullptr, 0);
  wait_for_previous_instance();  // a normal start: nothing to wait for
}

}  // namespace
}  // namespace clv::app
