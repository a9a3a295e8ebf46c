// One risky job (a library that may crash or run wild on hostile input) done
// in a short-lived forked child that streams its result back over a pipe. A
// crash, a hang or a runaway allocation ends the child, never this process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ipc/result.h"

namespace clv::archive {

struct ChildLimits {
  // The longest the child may stay silent, and the longest it may run.
  std::chrono::milliseconds idle = std::chrono::minutes(2);
  std::chrono::milliseconds total = std::chrono::minutes(30);
  // Address space the child may take beyond what it inherits; 0: no limit.
  std::uint64_t memory = 0;
  // Runs in the child before the work (tests make the child crash or stall).
  std::function<void()> in_child;
};

// The child's end of the pipe.
class ChildWriter {
 public:
  explicit ChildWriter(int fd) : fd_(fd) {}
  // False once the parent has gone away.
  bool write(const void* data, std::size_t n);

 private:
  int fd_;
};

class ChildProcess {
 public:
  // Forks. The child keeps only the pipe and the descriptors in `keep` open,
  // runs `work` and ends; nothing it does returns to this process.
  static Result<std::unique_ptr<ChildProcess>> start(std::function<void(ChildWriter&)> work,
                                                     const ChildLimits& limits, const std::vector<int>& keep = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Exactly `n` bytes from the child; false when it ended first, died, stayed
  // silent past the idle limit or ran past the total limit (it is then killed).
  bool read(void* dst, std::size_t n);
  // Waits briefly for the child to end after its last message; true when it
  // exited normally.
  bool finish();

 private:
  ChildProcess(int pid, int pidfd, int fd, const ChildLimits& limits);
  void kill_and_reap();

  int pid_;
  int pidfd_;
  int fd_;
  bool reaped_ = false;
  int status_ = 0;
  std::chrono::steady_clock::time_point idle_deadline_;
  std::chrono::steady_clock::time_point total_deadline_;
  std::chrono::milliseconds idle_;
};

}  // namespace clv::archive
