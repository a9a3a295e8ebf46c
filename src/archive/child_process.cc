/*
 * Runs one job in a forked child under resource limits and reads its output in the parent against
 * deadlines. `start` makes a close-on-exec pipe and forks; the child keeps only the pipe's write
 * end and the descriptors in `keep`, sets core, CPU and address-space limits, runs the work and
 * exits with 0, or with `kThrew` if anything throws. The parent keeps the non-blocking read end
 * and a process descriptor. `read` pulls exact byte counts and kills the child once a deadline
 * passes. `finish` and the destructor both go through `reaped_`, so the child is waited for once
 * and killed first if still alive.
 */
#include "archive/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

namespace clv::archive {

namespace {

using Clock = std::chrono::steady_clock;

// One MiB asked for through F_SETPIPE_SZ; if the kernel refuses, the default pipe size stays.
constexpr int kPipeSize = 1 << 20;
// The exit status when the work throws; `finish` then reports false, since only status 0 counts.
constexpr int kThrew = 3;
constexpr auto kExitWait = std::chrono::seconds(5);

// The address space this process has now, which a child inherits.
std::uint64_t address_space_now() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long long pages = 0;
  int got = std::fscanf(f, "%llu", &pages);
  std::fclose(f);
  // The first field of statm is the total size in pages; times the page size gives bytes. 0 on any
  // failure, so the child's limit is then just `limits.memory`.
  return got == 1 ? pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Closes every descriptor from 3 up except those in `keep` (sorted).
void close_all_but(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned next = 3;
  for (int fd : keep) {
    // Descriptors 0 to 2 are never closed.
    if (fd < 3) continue;
    // Example: keep {9, 5} sorts to {5, 9}; with next at 3 this closes 3–4, then next is 6 and it
    // closes 6–8, next is 10, and the final call closes 10 and up. A duplicate fd changes nothing,
    // since fd is then below next.
    if (static_cast<unsigned>(fd) > next) ::syscall(SYS_close_range, next, static_cast<unsigned>(fd) - 1, 0);
    next = static_cast<unsigned>(fd) + 1;
  }
  ::syscall(SYS_close_range, next, ~0u, 0);
}

[[noreturn]] void run_child(const std::function<void(ChildWriter&)>& work, int fd, const ChildLimits& limits,
                            std::uint64_t inherited, const std::vector<int>& keep, pid_t parent) {
  // Dies with the thread that waits for it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent ended before the death signal was armed, the child has already been reparented
  // and leaves at once with 127.
  if (::getppid() != parent) ::_exit(127);
  // Handlers inherited from the parent are reset, so a crash ends the child by signal; with
  // SIGPIPE at its default, writing after the parent closed its end also ends it.
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGPIPE, SIGTERM}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  std::vector<int> kept = keep;
  kept.push_back(fd);
  close_all_but(kept);
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // Whole seconds, one past the total; e.g. a 30-minute total gives 1801 s, so the kernel ends a
  // spinning child even if the parent never kills it.
  auto cpu = static_cast<rlim_t>(std::chrono::duration_cast<std::chrono::seconds>(limits.total).count() + 1);
  rlimit cpu_limit{cpu, cpu};
  ::setrlimit(RLIMIT_CPU, &cpu_limit);
  if (limits.memory) {
    // Counted from what was inherited, e.g. 200 MiB inherited plus 1 GiB allowed caps the child at
    // 1.2 GiB.
    rlimit as{static_cast<rlim_t>(inherited + limits.memory), static_cast<rlim_t>(inherited + limits.memory)};
    ::setrlimit(RLIMIT_AS, &as);
  }
  // Nothing may unwind out of the child into the caller's code, which would
  // then run on in two processes.
  try {
    // Inside the try, so a throw from the test hook also exits with `kThrew`.
    if (limits.in_child) limits.in_child();
    ChildWriter out(fd);
    work(out);
  } catch (...) {
    ::_exit(kThrew);
  }
  ::_exit(0);
}

}  // namespace

bool ChildWriter::write(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    ssize_t k = ::write(fd_, p, n);
    if (k < 0 && errno == EINTR) continue;
    // A write of 0 bytes or any error other than EINTR means the pipe can take no more.
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(std::function<void(ChildWriter&)> work,
                                                          const ChildLimits& limits, const std::vector<int>& keep) {
  int fds[2];
  // Close-on-exec keeps the ends out of anything this process later executes.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", std::strerror(errno)));
  ::fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);
  // Measured before the fork, so the child's limit starts from the address space it inherits.
  std::uint64_t inherited = limits.memory ? address_space_now() : 0;
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first because the two close calls may change errno.
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(fmt::format("fork: {}", std::strerror(err)));
  }
  if (pid == 0) {
    ::close(fds[0]);
    // Never returns: run_child always ends in _exit.
    run_child(work, fds[1], limits, inherited, keep, parent);
  }
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  // Another fork of this process may hold a copy of the write end for a
  // moment; the child's own end is seen through its process descriptor.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // `pidfd` is -1 when pidfd_open fails; `read` then polls only the pipe and `finish` skips its
  // wait.
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pidfd, fds[0], limits));
}

ChildProcess::ChildProcess(int pid, int pidfd, int fd, const ChildLimits& limits)
    : pid_(pid), pidfd_(pidfd), fd_(fd), idle_(limits.idle) {
  auto now = Clock::now();
  // Both deadlines start when the object is built, just after the fork.
  idle_deadline_ = now + limits.idle;
  total_deadline_ = now + limits.total;
}

ChildProcess::~ChildProcess() {
  kill_and_reap();
  ::close(fd_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

void ChildProcess::kill_and_reap() {
  // Once reaped, the pid may belong to another process, so it is never signalled again.
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool ChildProcess::read(void* dst, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(dst);
  while (n > 0) {
    ssize_t k = ::read(fd_, p, n);
    if (k > 0) {
      p += k;
      n -= static_cast<std::size_t>(k);
      // Every bit of progress pushes the idle deadline back by the idle limit.
      idle_deadline_ = Clock::now() + idle_;
      continue;
    }
    // End of file: every write end is closed before `n` bytes came.
    if (k == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    auto now = Clock::now();
    auto deadline = std::min(idle_deadline_, total_deadline_);
    if (now >= deadline) {
      kill_and_reap();
      return false;
    }
    // One ms over, so poll does not wake just short of the deadline; each wait is capped at 60 s.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd polls[2] = {{fd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    int r = ::poll(polls, pidfd_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(wait, 60000)));
    if (r < 0 && errno != EINTR) return false;
    // The child has ended and nothing more is waiting in the pipe.
    if (r > 0 && !(polls[0].revents & (POLLIN | POLLHUP)) && (polls[1].revents & POLLIN)) {
      // The child ended but the pipe showed nothing; one last read takes whatever it left, and if
      // there is none the read fails instead of waiting out the deadline.
      ssize_t last = ::read(fd_, p, n);
      if (last > 0) {
        p += last;
        n -= static_cast<std::size_t>(last);
        continue;
      }
      return false;
    }
  }
  return true;
}

bool ChildProcess::finish() {
  if (!reaped_) {
    if (pidfd_ >= 0) {
      pollfd pfd{pidfd_, POLLIN, 0};
      // Up to five seconds for the child to exit on its own.
      int waited = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kExitWait).count());
      while (::poll(&pfd, 1, waited) < 0 && errno == EINTR) {
      }
    }
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
    } else {
      // Still running after the wait: it is killed, and `status_` then shows a signal.
      kill_and_reap();
    }
  }
  // Only a normal exit with 0 counts; a kill, `kThrew` or 127 all give false.
  return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

}  // namespace clv::archive
