/*
 * Keeps unpacked archive entries for each (window label, path) pair and makes concurrent opens of
 * one path share a single unpacking. open_archive_job claims a fresh generation and marks the
 * store entry as unpacking. It then reads the archive, or reuses a cached result, under the path's
 * OpenSlot lock. It fills the store only if its generation is still current, so a later open or a
 * close that happens meanwhile makes it fail. take_archive_entry moves each entry out once, and
 * close_archive and forget_window_archives drop entries. A slot lock may be held while slots().mu
 * is taken; store().mu is only ever held alone.
 */
#include "archive/store.h"

#include <atomic>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/reader.h"
#include "archive/passwords.h"

namespace clv::archive {

namespace {

// The number of entries one window may list across its opens; the entries a caller has already
// listed are subtracted from it.
constexpr std::size_t kListBudget = 20000;

// The content of one kept entry: bytes, or the text its reading answers.
struct KeptEntry {
  std::optional<Bytes> bytes;
  std::string error;
};

struct OpenedArchive {
  // Identifies which open_archive_job call owns this entry; a call whose number no longer matches
  // discards its result.
  std::uint64_t generation = 0;
  std::optional<std::map<std::uint64_t, KeptEntry>> entries;  // none while unpacking
};

struct Store {
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, OpenedArchive> archives;
};

// Function-local statics are built on first use, and that initialisation is thread-safe.
Store& store() {
  static Store s;
  return s;
}

using SharedResult = std::shared_ptr<const Result<ArchiveListing>>;

struct OpenSlot {
  std::mutex lock;  // held across one unpacking
  bool cached = false;
  std::optional<std::string> cached_password;
  SharedResult cached_result;
  std::size_t cached_budget = 0;
};

struct Slots {
  std::mutex mu;
  // A slot leaves this map once it has been read under, so only calls that fetched it before then
  // share its result.
  std::map<std::string, std::shared_ptr<OpenSlot>> by_path;
};

Slots& slots() {
  static Slots s;
  return s;
}

std::atomic<std::uint64_t>& generation_counter() {
  static std::atomic<std::uint64_t> next{0};
  return next;
}

struct Hook {
  std::mutex mu;
  std::function<void(std::string_view, const std::string&)> fn;
};

Hook& hook() {
  static Hook h;
  return h;
}

// The hook is copied under its mutex and called outside it, so a test hook may block or replace
// itself without deadlocking.
void pause_point(std::string_view point, const std::string& path) {
  std::function<void(std::string_view, const std::string&)> fn;
  {
    std::lock_guard lock(hook().mu);
    fn = hook().fn;
  }
  if (fn) fn(point, path);
}

ArchiveReadOptions options_for(std::size_t budget) {
  ArchiveReadOptions o;
  o.entry_name = archive_entry_name;
  o.keep_entry = is_dicom_part10;
  o.max_entry_size = 536870912;
  o.max_total_size = 4294967296;
  o.max_entries = budget;
  return o;
}

// Example: a cached read with budget 100 that listed 40 entries, untruncated, also serves budget
// 500, because a larger budget would list nothing more. A cached failure serves only equal or
// smaller budgets. Both passwords being none counts as equal.
bool cache_serves(const OpenSlot& slot, const std::optional<std::string>& password, std::size_t budget) {
  if (!slot.cached || slot.cached_password != password) return false;
  if (slot.cached_budget >= budget) return true;
  return slot.cached_result->ok() && !slot.cached_result->value().truncated;
}

}  // namespace

Result<ipc::Json> open_archive_job(const std::string& label, const std::string& path,
                                   const std::optional<std::string>& password, std::uint64_t listed) {
  // Resetting entries makes take_archive_entry fail while this call unpacks. Changing the
  // generation makes an earlier open still in flight for the same key fail.
  const std::uint64_t g = generation_counter().fetch_add(1);
  const auto key = std::make_pair(label, path);
  {
    std::lock_guard lock(store().mu);
    auto& opened = store().archives[key];
    opened.entries.reset();
    opened.generation = g;
  }
  // For example, listed 19990 gives a budget of 10, and listed 20000 or more gives 0.
  const std::size_t budget = listed >= kListBudget ? 0 : kListBudget - static_cast<std::size_t>(listed);
  // An explicit password wins over the one remembered for the path.
  std::optional<std::string> in_use = password ? password : archive::remembered_password(path);

  std::shared_ptr<OpenSlot> slot;
  {
    std::lock_guard lock(slots().mu);
    auto& s = slots().by_path[path];
    if (!s) s = std::make_shared<OpenSlot>();
    slot = s;
  }
  SharedResult result;
  pause_point("waiting", path);
  {
    std::lock_guard held(slot->lock);
    if (cache_serves(*slot, in_use, budget)) {
      result = slot->cached_result;
    } else {
      pause_point("unpacking", path);
      // The read runs while slot->lock is held, so other opens of this path wait at the lock
      // above.
      result = std::make_shared<const Result<ArchiveListing>>(read_archive(path, in_use, options_for(budget)));
      slot->cached = true;
      slot->cached_password = in_use;
      slot->cached_result = result;
      slot->cached_budget = budget;
      // Later calls read afresh; those already waiting on this slot share it.
      std::lock_guard lock(slots().mu);
      auto it = slots().by_path.find(path);
      // Only this slot is erased; a newer slot for the path may already be there.
      if (it != slots().by_path.end() && it->second == slot) slots().by_path.erase(it);
    }
  }
  slot.reset();
  pause_point("unpacked", path);

  ipc::Json files = ipc::Json::array();
  bool truncated = false;
  {
    std::lock_guard lock(store().mu);
    auto it = store().archives.find(key);
    // A later open, close_archive or forget_window_archives replaced or removed this entry while
    // unpacking.
    if (it == store().archives.end() || it->second.generation != g) return fail("หน้าต่างนี้ปิดไปแล้ว");
    if (!result->ok()) {
      store().archives.erase(it);
      return result->error();
    }
    const ArchiveListing& listing = result->value();
    // A result served from a cache with a larger budget may hold more entries than this call may
    // list; the surplus is cut off and reported as truncated.
    const std::size_t n = std::min(listing.entries.size(), budget);
    std::map<std::uint64_t, KeptEntry> kept;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& e = listing.entries[i];
      kept.emplace(i, KeptEntry{e.bytes, e.error});
      files.push_back(ipc::Json::array({i, e.name}));
    }
    it->second.entries = std::move(kept);
    truncated = listing.truncated || listing.entries.size() > budget;
  }
  // Only an explicit password that opened the archive is remembered.
  if (password) archive::remember_password(path, *password);
  ipc::Json answer = ipc::Json::object();
  answer["files"] = std::move(files);
  answer["truncated"] = truncated;
  return answer;
}

// The entry is erased as it is taken, so a second call for the same index fails. A call also fails
// while the archive unpacks or after it is closed.
Result<Bytes> take_archive_entry(const std::string& label, const std::string& path, std::uint64_t index) {
  std::optional<KeptEntry> taken;
  {
    std::lock_guard lock(store().mu);
    auto it = store().archives.find({label, path});
    if (it != store().archives.end() && it->second.entries) {
      auto e = it->second.entries->find(index);
      if (e != it->second.entries->end()) {
        taken = std::move(e->second);
        it->second.entries->erase(e);
      }
    }
  }
  if (!taken) return fail("ไฟล์นี้ไม่อยู่ในหน่วยความจำแล้ว: เปิดใหม่อีกครั้ง");
  if (!taken->bytes) return fail(taken->error);
  // The buffer is shared with a slot's cached listing at most while calls that
  // waited on the slot still run; the page gets the same bytes either way.
  return std::move(*taken->bytes);
}

// Removing the entry also makes an open still unpacking for this key fail its generation check.
void close_archive(const std::string& label, const std::string& path) {
  std::optional<OpenedArchive> dropped;  // freed after the lock is let go
  std::lock_guard lock(store().mu);
  auto it = store().archives.find({label, path});
  if (it == store().archives.end()) return;
  dropped = std::move(it->second);
  store().archives.erase(it);
}

// erase returns the next iterator, which keeps the walk valid while entries are removed.
void forget_window_archives(const std::string& label) {
  std::vector<OpenedArchive> dropped;  // freed after the lock is let go
  std::lock_guard lock(store().mu);
  for (auto it = store().archives.begin(); it != store().archives.end();) {
    if (it->first.first == label) {
      dropped.push_back(std::move(it->second));
      it = store().archives.erase(it);
    } else {
      ++it;
    }
  }
}

namespace testing {

// Passing an empty function turns the hook off.
void set_pause_hook(std::function<void(std::string_view, const std::string&)> fn) {
  std::lock_guard lock(hook().mu);
  hook().fn = std::move(fn);
}

bool store_has(const std::string& label, const std::string& path) {
  std::lock_guard lock(store().mu);
  return store().archives.count({label, path}) > 0;
}

}  // namespace testing

}  // namespace clv::archive
