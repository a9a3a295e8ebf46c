// Opening beneath a scope root while a folder on the way is swapped for a
// link out of it, with openat2 and with the kernel refusing openat2 (ENOSYS,
// as under a sandbox that does not know it): never a byte from outside.
#include "shell/beneath.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>

namespace clv::shell {
namespace {

namespace fs = std::filesystem;

// From here on openat2 answers ENOSYS in this process.
bool refuse_openat2() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

class Beneath : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/clv-beneath-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "root/sub");
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "root/sub/f") << "inside";
    std::ofstream(dir_ / "outside/f") << "outside";
    fs::create_directory_symlink(dir_ / "outside", dir_ / "root/alt");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// In a child (the filter cannot be taken back): opens root/sub/f over and
// over while this process swaps "sub" with the link "alt"; the child's exit
// code tells what it read.
enum Outcome { kClean = 0, kLeaked = 1, kNeverInside = 2, kNoFilter = 3, kNeverRefused = 4 };

TEST_P(Beneath, ASwappedFolderNeverLeadsOut) {
  const bool without_openat2 = GetParam();
  ScopedPath where{dir_ / "root", dir_ / "root/sub/f"};
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (without_openat2 && !refuse_openat2()) _exit(kNoFilter);
    int inside = 0, refused = 0;
    for (int i = 0; i < 200000; ++i) {
      int fd = open_beneath(where, O_RDONLY);
      if (fd == -ELOOP || fd == -EXDEV) {
        ++refused;
        continue;
      }
      if (fd < 0) continue;
      char buf[16] = {0};
      ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
      close(fd);
      if (n > 0 && std::string(buf) == "outside") _exit(kLeaked);
      if (n > 0 && std::string(buf) == "inside") ++inside;
    }
    _exit(inside == 0 ? kNeverInside : refused == 0 ? kNeverRefused : kClean);
  }
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    std::string a = dir_ / "root/sub", b = dir_ / "root/alt";
    while (!done) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  int status = 0;
  waitpid(child, &status, 0);
  done = true;
  swapper.join();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kClean);
}

INSTANTIATE_TEST_SUITE_P(OpenAt2AndWithout, Beneath, testing::Bool(),
                         [](const auto& info) { return info.param ? "WithoutOpenat2" : "WithOpenat2"; });

TEST_F(Beneath, OnlyWhatLiesUnderTheRootOpens) {
  for (bool without_openat2 : {false, true}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (without_openat2 && !refuse_openat2()) _exit(10);
      int code = 0;
      auto opens = [&](const ScopedPath& w) {
        int fd = open_beneath(w, O_RDONLY);
        if (fd >= 0) close(fd);
        return fd;
      };
      if (opens({dir_ / "root", dir_ / "root/sub/f"}) < 0) code |= 1;
      if (opens({dir_ / "root", dir_ / "root/alt/f"}) != -ELOOP) code |= 2;       // a link on the way
      if (opens({dir_ / "root/sub", dir_ / "outside/f"}) != -EXDEV) code |= 4;   // not under the root
      if (opens({dir_ / "root/", dir_ / "root/sub/f"}) < 0) code |= 8;            // a root written with a slash
      if (opens({dir_ / "root", dir_ / "root/sub/none"}) != -ENOENT) code |= 16;  // errors pass through
      _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (without_openat2 ? "without openat2" : "with openat2");
  }
}

}  // namespace
}  // namespace clv::shell
