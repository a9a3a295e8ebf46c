#include "improve/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/fd_io.h"
#include "improve/calendar.h"

namespace clv::improve {

namespace {

constexpr mode_t kFileMode = 0600;    // the record holds a client id and the consent history
constexpr mode_t kFolderMode = 0700;

namespace fs = std::filesystem;

// The record stays far smaller (12 months, 30 error keys each); anything
// larger is not one and is never read into memory.
constexpr off_t kMaxFileBytes = 1 << 20;

enum class ReadOutcome { Read, Missing, Failed };

// Opened without blocking and without following a link, and read only when it
// is a regular file of a record's size: a FIFO, a device or a huge file put
// at the name cannot hang the start.
ReadOutcome read_whole(const fs::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  // ENOTDIR: a file stands where the folder should be; no record is there.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Failed;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
    ::close(fd);
    return ReadOutcome::Failed;
  }
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out.size() + std::size_t(n) > std::size_t(kMaxFileBytes)) {  // still growing
      ::close(fd);
      return ReadOutcome::Failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::Read;
}

// Writes `data` to `path` and flushes it to the device.
bool write_synced(const fs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, kFileMode) == 0 && base::write_all(fd, data.data(), data.size()) && base::sync_fd(fd);
  return ::close(fd) == 0 && ok;
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  base::sync_fd(fd);
  ::close(fd);
}

// Creates the folder and its missing ancestors, private to the user.
void make_folders(const fs::path& folder) {
  if (folder.empty()) return;
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return;
  make_folders(folder.parent_path() == folder ? fs::path() : folder.parent_path());
  ::mkdir(folder.c_str(), kFolderMode);
}

fs::path beside(const fs::path& file, const char* extension) {
  fs::path p = file;
  return p.replace_extension(extension);
}

// Before the first save replaces a damaged file, it is kept beside it: a copy
// of what can be read, or, when it cannot be read (no permission, a FIFO, a
// folder), the thing itself moved aside. False only when a readable file could
// not be copied: the save then waits and tries again. When the unreadable one
// cannot be moved either, nothing can keep it; saving goes on all the same, or
// the record could never be written again in this run.
bool keep_damaged_copy(const fs::path& file) {
  fs::path copy = file;
  copy += ".damaged";
  std::string bytes;
  switch (read_whole(file, bytes)) {
    case ReadOutcome::Missing: return true;  // nothing left to keep
    case ReadOutcome::Read: return write_synced(copy, bytes);
    case ReadOutcome::Failed: break;
  }
  if (::rename(file.c_str(), copy.c_str()) == 0) {
    std::fprintf(stderr, "calvora: %s could not be read; moved to %s\n", file.c_str(), copy.c_str());
  } else {
    std::fprintf(stderr, "calvora: %s could not be read or moved aside (%s); it is replaced\n", file.c_str(),
                 std::strerror(errno));
  }
  return true;
}

std::atomic<StatsStore*> published{nullptr};

}  // namespace

StoreMutex::StoreMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&mu_, &attr);
  pthread_mutexattr_destroy(&attr);
}

StoreMutex::~StoreMutex() { pthread_mutex_destroy(&mu_); }
void StoreMutex::lock() {
  // EDEADLK: this thread holds it already. Going on as if locked would let the
  // inner unlock free the outer step's lock in the middle of its change.
  if (int rc = pthread_mutex_lock(&mu_); rc != 0) throw std::system_error(rc, std::generic_category(), "usage record lock");
}
void StoreMutex::unlock() { pthread_mutex_unlock(&mu_); }
bool StoreMutex::try_lock() { return pthread_mutex_trylock(&mu_) == 0; }

StatsStore::~StatsStore() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Loaded load_stats_store(const fs::path& file_path, const std::string& app_version) {
  Loaded out;
  out.store = std::make_unique<StatsStore>();
  StatsStore& s = *out.store;
  s.file_path = file_path;
  s.app_version = app_version;
  std::string text;
  ReadOutcome read = read_whole(file_path, text);
  std::optional<Stored> parsed;
  // The JSON reader skips a UTF-8 byte-order mark at the start, so a file
  // saved by an editor that writes one still reads.
  if (read == ReadOutcome::Read) parsed = read_record(text);
  if (read == ReadOutcome::Missing) {
    // All defaults; the first save creates the file.
  } else if (!parsed) {
    s.record.answer = Answer{false, std::string(kNoticeVersion), today_labels().day};
    s.save_blocked = true;
    s.keep_damaged = true;
  } else {
    s.record = std::move(*parsed);
    out.was_running = s.record.running;
  }
  s.last_save = std::chrono::steady_clock::now();
  s.dirty = false;
  return out;
}

namespace {

enum class RecordLock { Held, Busy, CannotMake };

// The advisory lock on "improve.lock" beside the record, held through `fd`.
RecordLock lock_record(const fs::path& file_path, int& fd) {
  fs::path lock_path = file_path.parent_path() / "improve.lock";
  fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return RecordLock::CannotMake;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return RecordLock::Held;
  ::close(fd);
  fd = -1;
  return RecordLock::Busy;
}

}  // namespace

std::optional<Loaded> open_stats_store(const fs::path& file_path, const std::string& app_version) {
  make_folders(file_path.parent_path());
  int fd = -1;
  RecordLock lock = lock_record(file_path, fd);
  if (lock == RecordLock::Busy) return std::nullopt;
  Loaded loaded = load_stats_store(file_path, app_version);
  loaded.store->lock_fd_ = fd;
  loaded.store->lock_pending_ = lock == RecordLock::CannotMake;
  return loaded;
}

bool StatsStore::take_pending_lock() {
  if (!lock_pending_) return true;
  int fd = -1;
  switch (lock_record(file_path, fd)) {
    case RecordLock::Held:
      lock_fd_ = fd;
      lock_pending_ = false;
      return true;
    case RecordLock::Busy:  // another process started meanwhile and keeps the record: never write over it
    case RecordLock::CannotMake:
      return false;
  }
  return false;
}

bool save_stats(StatsStore& s) {
  if (s.save_blocked) return true;
  make_folders(s.file_path.parent_path());
  bool ok = s.take_pending_lock();
  if (ok && s.keep_damaged) {
    ok = keep_damaged_copy(s.file_path);
    if (ok) s.keep_damaged = false;
  }
  if (ok) {
    fs::path part = beside(s.file_path, ".part");
    ok = write_synced(part, write_record(s.record)) && ::rename(part.c_str(), s.file_path.c_str()) == 0;
    if (ok) sync_folder(s.file_path.parent_path());
  }
  s.last_save = std::chrono::steady_clock::now();
  s.dirty = !ok;
  return ok;
}

void save_stats_if_due(StatsStore& s) {
  if (std::chrono::steady_clock::now() - s.last_save >= kSaveInterval) (void)save_stats(s);
}

void unblock_saving(StatsStore& s) { s.save_blocked = false; }

bool publish_stats_store(std::unique_ptr<StatsStore> store) {
  // Published for the rest of the process: never freed, never replaced.
  StatsStore* expected = nullptr;
  if (!published.compare_exchange_strong(expected, store.get(), std::memory_order_acq_rel)) return false;
  (void)store.release();
  return true;
}

StatsStore* stats_store() { return published.load(std::memory_order_acquire); }

void mark_clean_exit() {
  StatsStore* s = stats_store();
  if (!s) return;
  std::lock_guard lock(s->mu);
  s->record.running = false;
  (void)save_stats(*s);
}

}  // namespace clv::improve
