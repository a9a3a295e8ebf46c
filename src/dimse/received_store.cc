/*
 * Keeps received DICOM objects in memory under one byte cap. They sit in two maps, Requested for
 * UIDs a retrieval awaits and Pushed for the rest, which share one queue in arrival order, and
 * viewer windows take them from there. Only entries a window has taken count in taken_, and only
 * those can make_room free, oldest first; a requested object is always stored, while a pushed one
 * is refused when freeing taken entries cannot make room. Pushed UIDs also gather in an arrivals
 * list for the receive-target window, chosen among three window sets by asking the host about
 * windows before any lock is taken.
 */
#include "dimse/received_store.h"

#include <array>
#include <limits>

#include "ipc/args.h"
#include "windows/window_sets.h"
#include "node/node_args.h"
#include "pacs/image_cache.h"

namespace clv::dimse {

ReceivedStore& ReceivedStore::get() {
  // Never destroyed: receiver threads may still put images while the process exits.
  static auto* store = new ReceivedStore;
  return *store;
}

const ReceivedEntry* ReceivedStore::find(EntryKind kind, const std::string& uid) const {
  const auto& m = map(kind);
  auto it = m.find(uid);
  return it == m.end() ? nullptr : &it->second.entry;
}

void ReceivedStore::remove(EntryKind kind, const std::string& uid) {
  auto& m = map(kind);
  auto it = m.find(uid);
  if (it == m.end()) return;
  // Both totals fall by the entry's size, taken_ only when a window had marked it, so taken_ stays
  // the byte sum of taken entries.
  total_ -= it->second.entry.bytes.size();
  if (it->second.entry.taken_by) taken_ -= it->second.entry.bytes.size();
  queue_.erase(it->second.pos);
  m.erase(it);
}

void ReceivedStore::make_room(std::uint64_t incoming) {
  // Oldest first, only what a window took, no more than needed.
  for (auto it = queue_.begin(); it != queue_.end() && taken_ > 0 && over(total_ + incoming);) {
    // The iterator moves on before remove erases this very queue node; other list iterators stay
    // valid.
    auto [kind, uid] = *it++;
    const auto* e = find(kind, uid);
    if (e && e->taken_by) remove(kind, uid);
  }
}

PutResult ReceivedStore::put(const std::string& uid, Bytes bytes) {
  std::lock_guard lock(mu_);
  EntryKind kind = awaited_.count(uid) ? EntryKind::Requested : EntryKind::Pushed;
  auto size_of = [&](EntryKind k) -> std::uint64_t {
    const auto* e = find(k, uid);
    return e ? e->bytes.size() : 0;
  };
  std::uint64_t old = size_of(kind);
  std::uint64_t incoming = bytes.size();
  // Room is sought for the whole incoming size, old not deducted. Example: cap 100, total 90 with
  // a 30-byte taken entry oldest, incoming 20: 110 is over, that entry goes, and 60 + 20 fits.
  if (over(total_ - old + incoming)) make_room(incoming);
  // Only pushed objects are refused; a requested one is stored even past the cap.
  if (kind == EntryKind::Pushed && over(total_ + incoming - size_of(EntryKind::Pushed))) return PutResult::NoRoom;
  auto& m = map(kind);
  auto it = m.find(uid);
  // Replacing keeps the entry's queue place and its taken_by mark.
  if (it != m.end()) {
    total_ = total_ - it->second.entry.bytes.size() + incoming;
    if (it->second.entry.taken_by) taken_ = taken_ - it->second.entry.bytes.size() + incoming;
    it->second.entry.bytes = std::move(bytes);
  } else {
    queue_.emplace_back(kind, uid);
    m.emplace(uid, Slot{ReceivedEntry{std::nullopt, std::move(bytes)}, std::prev(queue_.end())});
    total_ += incoming;
  }
  if (kind == EntryKind::Requested) return PutResult::StoredRequested;
  // A UID is listed once, however often it is pushed before the list is drained.
  bool listed = false;
  for (const auto& a : arrivals_)
    if (a == uid) listed = true;
  if (!listed) arrivals_.push_back(uid);
  return PutResult::StoredPushed;
}

std::uint64_t ReceivedStore::room_for(const std::string& uid) {
  std::lock_guard lock(mu_);
  if (awaited_.count(uid)) return std::numeric_limits<std::uint64_t>::max();
  // after is what would remain if every taken entry were freed; an untaken pushed entry of the
  // same UID is replaced, so its size comes back. Example: cap 100, total 90, taken 30, that entry
  // 10: 100 − 60 + 10 = 50.
  std::uint64_t after = total_ - taken_;
  const auto* cur = find(EntryKind::Pushed, uid);
  std::uint64_t keep_cur = cur && !cur->taken_by ? cur->bytes.size() : 0;
  if (after > cap_ + keep_cur) return 0;
  return cap_ - after + keep_cur;
}

std::optional<Bytes> ReceivedStore::take(EntryKind kind, const std::string& uid, const std::string& label,
                                         int open_windows) {
  auto& m = map(kind);
  auto it = m.find(uid);
  if (it == m.end()) return std::nullopt;
  Bytes out = it->second.entry.bytes;
  auto& taken_by = it->second.entry.taken_by;
  // With under two open windows the first take removes the entry; with two, the first window marks
  // it and leaves it for the other, whose take removes it, while the same window taking again only
  // gets another copy.
  if (open_windows < 2) {
    remove(kind, uid);
  } else if (!taken_by) {
    taken_by = label;
    taken_ += out.size();
  } else if (*taken_by != label) {
    remove(kind, uid);
  }
  return out;
}

std::vector<std::string> ReceivedStore::take_arrivals() {
  std::vector<std::string> out;
  out.swap(arrivals_);
  return out;
}

std::uint64_t ReceivedStore::generation(std::uint32_t set) const {
  auto it = generations_.find(set);
  return it == generations_.end() ? 0 : it->second;
}

// A copy, so callers may remove entries while walking it.
std::vector<std::pair<EntryKind, std::string>> ReceivedStore::queue() const { return {queue_.begin(), queue_.end()}; }

namespace {

// Pushed images go to one of the sets 0, 1 and 2.
constexpr std::uint32_t kReceiveSets = 3;

struct ReceiveTarget {
  std::mutex mu;
  std::optional<std::uint32_t> set;
};

ReceiveTarget& receive_target() {
  static auto* target = new ReceiveTarget;  // never destroyed, as the store
  return *target;
}

// Which windows of the patient sets exist, asked of the host before any lock
// is taken: off the main thread each answer waits for the main loop, and the
// main thread takes the receive-target lock in the receiver commands.
struct OpenSets {
  std::array<std::array<bool, 2>, kReceiveSets> open{};
  bool any(std::uint32_t set) const { return open[set][0] || open[set][1]; }
};

OpenSets look_up_sets(ipc::Host& host) {
  OpenSets sets;
  for (std::uint32_t n = 0; n < kReceiveSets; ++n) {
    auto [a, b] = windows::window_labels(n);
    sets.open[n] = {host.has_window(a), host.has_window(b)};
  }
  return sets;
}

}  // namespace

std::optional<std::string> pick_receive_window(ipc::Host& host) {
  const OpenSets sets = look_up_sets(host);
  std::uint32_t set = 0;
  {
    auto& t = receive_target();
    std::lock_guard lock(t.mu);
    // The target is kept while either of its windows is open, else the lowest-numbered set with
    // one open. Example: sets 1 and 2 open, no target: set 1.
    if (!(t.set && sets.any(*t.set))) {
      t.set.reset();
      for (std::uint32_t n = 0; n < kReceiveSets && !t.set; ++n)
        if (sets.any(n)) t.set = n;
    }
    if (!t.set) return std::nullopt;
    set = *t.set;
  }
  auto [a, b] = windows::window_labels(set);
  // The set's first window is preferred; both answers come from the snapshot taken before the
  // lock.
  if (sets.open[set][0]) return a;
  if (sets.open[set][1]) return b;
  return std::nullopt;
}

void notify_received(ipc::Host& host, std::uint64_t count) {
  auto label = pick_receive_window(host);
  // With no open set nothing is emitted; the arrivals stay listed.
  if (!label) return;
  host.emit_to(*label, "clv-received", ipc::Json(count));
}

void received_window_closed(ipc::Host& host, const std::string& label) {
  std::uint32_t set = windows::patient_number(label);
  auto [a, b] = windows::window_labels(set);
  const std::string& other = label == a ? b : a;
  // The host is asked before the store lock is taken.
  bool other_open = host.has_window(other);
  auto& store = ReceivedStore::get();
  std::lock_guard lock(store.mutex());
  for (const auto& [kind, uid] : store.queue()) {
    const auto* e = store.find(kind, uid);
    if (!e || !e->taken_by) continue;
    if (*e->taken_by != a && *e->taken_by != b) continue;
    // Only a pushed entry the closing window took survives, while the other window is open to take
    // it; requested entries and those the other window took are dropped.
    if (kind == EntryKind::Pushed && *e->taken_by == label && other_open) continue;
    store.remove(kind, uid);
  }
}

app::CommandResult dimse_take_received(ipc::Call& call) {
  // Arrivals belong to the window they were announced to; another window's
  // page must not take them.
  if (call.host) {
    auto label = ipc::calling_window_label(call);
    if (!label) return label.error();
    auto target = pick_receive_window(*call.host);
    if (!target || *target != *label) return ipc::Answer(ipc::Json::array());
  }
  auto& store = ReceivedStore::get();
  std::lock_guard lock(store.mutex());
  return ipc::Answer(ipc::Json(store.take_arrivals()));
}

app::CommandResult dimse_received(ipc::Call& call) {
  auto uid = ipc::arg_text(call, "sopUid");
  if (!uid) return uid.error();
  auto label = ipc::calling_window_label(call);
  if (!label) return label.error();
  // Without a host one window is assumed, so the take removes the entry.
  int open = call.host ? windows::count_open_windows(*call.host, windows::patient_number(*label)) : 1;
  auto& store = ReceivedStore::get();
  std::lock_guard lock(store.mutex());
  if (!node::is_valid_uid(*uid)) return fail(node::bad_uid_text(*uid));
  auto bytes = store.take(EntryKind::Pushed, *uid, *label, open);
  if (!bytes) return fail("ภาพนี้ไม่อยู่ในหน่วยความจำแล้ว");
  return ipc::Answer(std::move(*bytes));
}

app::CommandResult dimse_forget(ipc::Call& call) {
  auto label = ipc::calling_window_label(call);
  if (!label) return label.error();
  std::uint32_t set = windows::patient_number(*label);
  bool is_target = false;
  if (call.host) {
    auto target = pick_receive_window(*call.host);
    is_target = target && windows::patient_number(*target) == set;
  }
  {
    auto& store = ReceivedStore::get();
    std::lock_guard lock(store.mutex());
    // retrieve_image compares the generation it read before fetching and drops its result when
    // this has changed.
    store.bump_generation(set);
    for (const auto& [kind, uid] : store.queue()) {
      const auto* e = store.find(kind, uid);
      if (!e) continue;
      // Untaken pushed entries belong to the target set.
      bool mine = e->taken_by ? windows::patient_number(*e->taken_by) == set : (kind == EntryKind::Pushed && is_target);
      if (mine) store.remove(kind, uid);
    }
    if (is_target) store.clear_arrivals();
  }
  pacs::forget_set_images(set);
  return ipc::Answer(ipc::Json(nullptr));
}

}  // namespace clv::dimse
