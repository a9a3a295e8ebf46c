// The usage-statistics store: improve.json held in memory, one per process,
// behind one mutex. Setup loads it, marks the run as running, saves and
// publishes it once; from then on every user takes `mu` for its whole
// read-change-save step:
//
//   if (StatsStore* s = stats_store()) {
//     std::lock_guard lock(s->mu);
//     ... change s->record ...
//     save_stats(*s);            // consent and reporting changes: at once
//     // or: s->dirty = true; save_stats_if_due(*s);   // counters, errors
//   }
//
// When nothing was published (no data directory, or another process holds
// the record) users leave the usage record alone.
#pragma once

#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "improve/record.h"

namespace clv::improve {

// Counters and error records of normal work are written at most this often.
inline constexpr std::chrono::seconds kSaveInterval{20};

// A mutex whose try_lock also fails when the calling thread holds it, so a
// crash handler running on a thread in the middle of a save skips instead of
// deadlocking, and whose lock throws std::system_error there instead of
// going on unlocked. Meets Lockable for std::lock_guard and std::unique_lock.
class StoreMutex {
 public:
  StoreMutex();
  ~StoreMutex();
  StoreMutex(const StoreMutex&) = delete;
  StoreMutex& operator=(const StoreMutex&) = delete;
  void lock();
  void unlock();
  bool try_lock();

 private:
  pthread_mutex_t mu_;
};

struct Loaded;

struct StatsStore {
  std::filesystem::path file_path;  // .../improve.json
  std::string app_version;          // written into a month whenever it is counted in
  Stored record;
  std::chrono::steady_clock::time_point last_save;
  bool dirty = false;         // changed since the last successful save
  bool save_blocked = false;  // the file is damaged: saving is skipped, the file kept as it is
  // A damaged file not yet copied to improve.json.damaged; the first save
  // that replaces it copies it first.
  bool keep_damaged = false;
  StoreMutex mu;

  StatsStore() = default;
  ~StatsStore();
  StatsStore(const StatsStore&) = delete;
  StatsStore& operator=(const StatsStore&) = delete;

 private:
  friend std::optional<Loaded> open_stats_store(const std::filesystem::path&, const std::string&);
  friend bool save_stats(StatsStore&);
  // Takes the lock a start could not take because the data folder could not
  // be written; false while it still cannot, or when another process has
  // taken it since.
  bool take_pending_lock();
  int lock_fd_ = -1;          // flock on the data folder's lock file, for the store's life
  bool lock_pending_ = false;  // opened without it: the folder could not be written
};

struct Loaded {
  std::unique_ptr<StatsStore> store;
  bool was_running = false;  // `running` as the file held it (false when missing or damaged)
};

// Reads `file_path` by the strict rules of record.h. A missing file gives an
// empty record; an unreadable or damaged one gives an empty record with
// statistics answered off today, `save_blocked` set and the file untouched.
// Locks nothing: the store is not shared yet.
Loaded load_stats_store(const std::filesystem::path& file_path, const std::string& app_version);

// As load_stats_store, after taking an advisory lock on "improve.lock" beside
// the file. None when another process holds that lock: two processes must
// never write one improve.json, so the second leaves the record alone. When
// the lock file cannot be made (the data folder cannot be written) the store
// opens all the same and every save first tries to take the lock: the record
// works in memory, and is written once the folder can be.
std::optional<Loaded> open_stats_store(const std::filesystem::path& file_path, const std::string& app_version);

// Writes the record to `file_path` through improve.part (0600): write, fsync,
// rename, fsync of the folder, so the file always holds a complete text.
// With the store's lock held (or before it is shared). True when written, or
// skipped because `save_blocked` is set; false when writing failed.
bool save_stats(StatsStore& store);

// The 20-second rule for counters and error records: the caller has set
// `dirty`; saves only when kSaveInterval has passed since `last_save`.
void save_stats_if_due(StatsStore& store);

// Clears `save_blocked` so the next save replaces a damaged file (which it
// keeps first: a copy, or the file moved aside when it cannot be read). For
// the commands that record a new answer.
void unblock_saving(StatsStore& store);

// Places the store in the process-wide cell; only the first call succeeds.
// Main thread, before any other user can run.
bool publish_stats_store(std::unique_ptr<StatsStore> store);

// The published store, or null when setup never published one.
StatsStore* stats_store();

// The exit path (quit, restart, update install): `running` false and saved.
// Nothing when no store was published.
void mark_clean_exit();

}  // namespace clv::improve
