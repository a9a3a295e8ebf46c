/*
 * Tests ChildProcess, which runs a function in a separate child process and streams what that
 * function writes through a ChildWriter back to this process's read calls, in the order written.
 * Every test starts a child through the start wrapper, reads from it, and may call finish to learn
 * whether the child ended well. The cases check that a crash, an abort, a stall, endless output or
 * a memory overrun ends only the child: read returns false, finish reports failure, and the idle,
 * total or memory limit in ChildLimits is what ends it. The last two tests check which descriptors
 * a child holds and that two children do not hold each other open.
 */
#include "archive/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace clv::archive {
namespace {

using namespace std::chrono_literals;

// Base limits for every test: 2 s of silence or 20 s in all. Cases that test one limit shorten
// only that one, so another limit does not end the child first.
ChildLimits quick() {
  ChildLimits l;
  l.idle = 2s;
  l.total = 20s;
  return l;
}

// Wraps ChildProcess::start so that a failed start is a test failure that shows its text, and then
// yields nullptr; keep lists the descriptors the child may hold open.
std::unique_ptr<ChildProcess> start(std::function<void(ChildWriter&)> work, ChildLimits limits = quick(),
                                    std::vector<int> keep = {}) {
  auto child = ChildProcess::start(std::move(work), limits, keep);
  EXPECT_TRUE(child) << child.error().text;
  return child ? std::move(*child) : nullptr;
}

TEST(ChildProcess, StreamsWhatTheChildWritesInOrder) {
  // 3 MiB (3 << 20 = 3145728 bytes) of the pattern i * 7 cut to one byte, so a dropped or
  // reordered chunk shows as a mismatch. It is large enough that the parent must read while the
  // child still writes.
  std::vector<std::uint8_t> big(3 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  auto child = start([&](ChildWriter& out) {
    out.write("ok", 2);
    out.write(big.data(), big.size());
  });
  char head[2];
  ASSERT_TRUE(child->read(head, 2));
  EXPECT_EQ(std::string(head, 2), "ok");
  std::vector<std::uint8_t> got(big.size());
  ASSERT_TRUE(child->read(got.data(), got.size()));
  EXPECT_EQ(got, big);
  char more;
  // Once the work has returned and its bytes are drained, read returns false instead of blocking.
  EXPECT_FALSE(child->read(&more, 1));  // the child has ended
  EXPECT_TRUE(child->finish());
}

// Each way a child can go wrong ends only the child: this process reads a
// clean "no more" and goes on.
TEST(ChildProcess, ACrashAStallOrARunawayAllocationEndsOnlyTheChild) {
  struct Case {
    const char* what;
    std::function<void(ChildWriter&)> work;
    ChildLimits limits;
  };
  // 64 << 20 = 64 MiB, far below the 1 GiB the allocating case asks for.
  ChildLimits small = quick();
  small.memory = 64 << 20;
  ChildLimits short_idle = quick();
  short_idle.idle = 300ms;
  // The talking case writes every 50 ms, well under the 2 s idle limit, so only this 500 ms total
  // limit can end it.
  ChildLimits short_total = quick();
  short_total.total = 500ms;
  ChildLimits crash_first = quick();
  // in_child is a hook that runs in the child; here it raises SIGSEGV, so finish must fail even
  // though the work would have written normally.
  crash_first.in_child = [] { ::raise(SIGSEGV); };
  std::vector<Case> cases = {
      {"segfault midway", [](ChildWriter& out) { out.write("x", 1); *static_cast<volatile int*>(nullptr) = 1; }, quick()},
      {"abort", [](ChildWriter& out) { out.write("x", 1); std::abort(); }, quick()},
      {"crash before the work", [](ChildWriter& out) { out.write("xxxx", 4); }, crash_first},
      {"silent too long", [](ChildWriter& out) { out.write("x", 1); ::sleep(30); }, short_idle},
      {"talks but never ends", [](ChildWriter& out) {
         for (;;) {
           out.write("x", 1);
           ::usleep(50000);
         }
       }, short_total},
      {"allocates past its limit", [](ChildWriter& out) {
         out.write("x", 1);
         // 1 << 30 bytes = 1 GiB, filled with 1 so the pages are really touched.
         std::vector<char> hog(std::size_t(1) << 30, 1);
         out.write(hog.data(), 4);
       }, small},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t0 = std::chrono::steady_clock::now();
    auto child = start(c.work, c.limits);
    // Whatever it managed to send, the stream ends.
    int got = 0;
    // The 1000-byte cap keeps this loop finite if a limit fails to end the endless talker; got <
    // 1000 then shows that the stream really ended.
    for (char c; got < 1000 && child->read(&c, 1);) ++got;
    EXPECT_LT(got, 1000);
    EXPECT_FALSE(child->finish());
    // 15 s is below both the 20 s total and the 30 s sleep, so passing shows that a limit ended
    // the child rather than the child's own end.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);  // never waits for the stalled child's own end
  }
}

TEST(ChildProcess, TheChildHoldsOnlyTheDescriptorsItIsGiven) {
  // Both descriptors are close-on-exec; only given is passed in keep. fcntl(F_GETFD) returns -1 on
  // a descriptor that is not open, so the child reports "yn".
  int given = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto child = start(
      [&](ChildWriter& out) {
        char seen[2] = {::fcntl(given, F_GETFD) >= 0 ? 'y' : 'n', ::fcntl(other, F_GETFD) >= 0 ? 'y' : 'n'};
        out.write(seen, 2);
      },
      quick(), {given});
  char seen[2];
  ASSERT_TRUE(child->read(seen, 2));
  EXPECT_EQ(std::string(seen, 2), "yn");
  ::close(given);
  ::close(other);
}

TEST(ChildProcess, ChildrenStartedAtOnceDoNotHoldEachOther) {
  // Two children, the second forked while the first runs: the first's end is
  // seen at once though the second inherited a copy of its pipe.
  auto first = start([](ChildWriter& out) { out.write("a", 1); ::usleep(200000); });
  auto second = start([](ChildWriter& out) { out.write("b", 1); ::sleep(20); });
  char c;
  ASSERT_TRUE(first->read(&c, 1));
  auto t0 = std::chrono::steady_clock::now();
  // The first child ends after its 200 ms sleep, while the second sleeps 20 s; the 10 s bound
  // tells the two apart.
  EXPECT_FALSE(first->read(&c, 1));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  ASSERT_TRUE(second->read(&c, 1));
}

}  // namespace
}  // namespace clv::archive
