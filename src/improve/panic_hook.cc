#include "improve/panic_hook.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

#include "improve/calendar.h"
#include "improve/errors.h"
#include "improve/store.h"
#include "improve/throw_sites.h"

namespace clv::improve {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Set by the first fatal error recorded in this process, so the abort that
// follows a terminate is not recorded a second time by the signal handler.
std::atomic<bool> panic_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");

std::terminate_handler previous_terminate = nullptr;

// Filled once at install; the signal handler only reads it.
char marker_path[4096];

void record_place(std::string_view place) {
  StatsStore* s = stats_store();
  if (!s) return;
  std::unique_lock lock(s->mu, std::try_to_lock);
  if (!lock.owns_lock()) return;
  Labels today = today_labels();
  if (record_error_once(s->record, error_record_key("Panic", place), today.month, s->app_version))
    (void)save_stats(*s);
}

// The exception that ends the process, at its throw site when it has one.
void record_current_exception() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      record_thrown_panic(e);
      return;
    } catch (...) {
    }
  }
  record_panic();
}

[[noreturn]] void on_terminate() {
  if (!panic_seen.exchange(true)) record_current_exception();
  if (previous_terminate) previous_terminate();
  std::abort();
}

// Async-signal-safe only: open, write, close, sigaction, raise.
void on_fatal_signal(int sig) {
  if (!panic_seen.exchange(true) && marker_path[0]) {
    int fd = ::open(marker_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char text[16] = "signal ";
      int n = 7;
      char digits[8];
      int d = 0;
      for (int v = sig; v > 0 && d < 8; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
      while (d > 0) text[n++] = digits[--d];
      text[n++] = '\n';
      (void)!::write(fd, text, static_cast<size_t>(n));
      ::close(fd);
    }
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

}  // namespace

void record_panic(std::string_view file, unsigned line, unsigned column) {
  auto slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  record_place(std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(column));
}

void record_panic() { record_place(""); }

void record_thrown_panic(const std::exception& thrown) {
  if (!stats_store()) return;  // nothing to record in: the place is not looked up
  if (auto place = throw_place(thrown)) {
    record_panic(place->file, place->line, place->column);
  } else {
    record_panic();
  }
}

void install_panic_hook(const std::filesystem::path& data_dir) {
  static std::once_flag once;
  std::call_once(once, [&] {
    std::string marker = (data_dir / kCrashMarker).string();
    if (marker.size() < sizeof marker_path) std::memcpy(marker_path, marker.c_str(), marker.size() + 1);
    previous_terminate = std::set_terminate(on_terminate);

    // A stack overflow needs a stack of its own to run the handler on.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  });
}

void record_crash_marker(const std::filesystem::path& data_dir) {
  auto marker = data_dir / kCrashMarker;
  std::error_code ec;
  if (!std::filesystem::exists(marker, ec)) return;
  record_panic();
  std::filesystem::remove(marker, ec);
}

}  // namespace clv::improve
