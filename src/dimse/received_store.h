// The received-image store: objects that reached the receiver or a C-GET,
// kept in memory as Part 10 files until the windows of the receiving set have
// taken them; the receive target and the receiver commands around it.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ipc/bytes.h"
#include "ipc/call.h"
#include "app/commands.h"

namespace clv::dimse {

enum class EntryKind { Requested, Pushed };
enum class PutResult { StoredRequested = 0, StoredPushed = 1, NoRoom = 2 };

inline constexpr std::uint64_t kReceivedStoreCap = 536870912;  // 512 MiB

struct ReceivedEntry {
  std::optional<std::string> taken_by;
  Bytes bytes;
};

class ReceivedStore {
 public:
  explicit ReceivedStore(std::uint64_t cap = kReceivedStoreCap) : cap_(cap) {}

  // The process's store.
  static ReceivedStore& get();

  std::mutex& mutex() { return mu_; }

  // Takes the lock itself.
  PutResult put(const std::string& uid, Bytes bytes);
  // The most bytes a put for `uid` could store now, making room as a put would
  // (no limit for an awaited UID); lets the receiver stop buffering an object
  // that will be refused. Takes the lock.
  std::uint64_t room_for(const std::string& uid);

  // The rest expect the caller to hold the lock.
  const ReceivedEntry* find(EntryKind kind, const std::string& uid) const;
  void remove(EntryKind kind, const std::string& uid);
  std::optional<Bytes> take(EntryKind kind, const std::string& uid, const std::string& label, int open_windows);

  std::vector<std::string> take_arrivals();
  void clear_arrivals() { arrivals_.clear(); }
  // A UID stays awaited until every exchange that awaits it has forgotten it:
  // the same image may be asked for again while its first request still runs.
  void await(const std::string& uid) { ++awaited_[uid]; }
  void forget_awaited(const std::string& uid) {
    auto it = awaited_.find(uid);
    if (it != awaited_.end() && --it->second == 0) awaited_.erase(it);
  }
  bool is_awaited(const std::string& uid) const { return awaited_.count(uid) > 0; }
  std::uint64_t generation(std::uint32_t set) const;
  void bump_generation(std::uint32_t set) { ++generations_[set]; }

  // Every entry in queue order (oldest first).
  std::vector<std::pair<EntryKind, std::string>> queue() const;
  std::uint64_t total_bytes() const { return total_; }
  const std::vector<std::string>& arrivals() const { return arrivals_; }

 private:
  struct Slot {
    ReceivedEntry entry;
    std::list<std::pair<EntryKind, std::string>>::iterator pos;
  };
  using Map = std::unordered_map<std::string, Slot>;
  Map& map(EntryKind k) { return k == EntryKind::Requested ? requested_ : pushed_; }
  const Map& map(EntryKind k) const { return k == EntryKind::Requested ? requested_ : pushed_; }
  void make_room(std::uint64_t incoming);
  bool over(std::uint64_t total) const { return total > cap_; }

  std::uint64_t cap_;
  std::mutex mu_;
  std::list<std::pair<EntryKind, std::string>> queue_;
  Map requested_, pushed_;
  std::vector<std::string> arrivals_;
  std::unordered_map<std::string, int> awaited_;  // by the exchanges awaiting each
  std::uint64_t total_ = 0;
  std::uint64_t taken_ = 0;  // bytes of the entries a window has taken: what making room may free
  std::unordered_map<std::uint32_t, std::uint64_t> generations_;
};

// The window that pushed images are announced to: the first window of the
// target set, chosen among the open sets 0, 1, 2 and kept while it is open.
std::optional<std::string> pick_receive_window(ipc::Host& host);
// Announces `count` pushed images to the receive target (`clv-received`).
void notify_received(ipc::Host& host, std::uint64_t count);

// Step (2) of the shell's clean-up when a viewer window is destroyed: drops the
// entries that windows of its set took, except a pushed entry the closing
// window took while the other window of the set is still open.
void received_window_closed(ipc::Host& host, const std::string& label);

// Commands.
app::CommandResult dimse_take_received(ipc::Call& call);
app::CommandResult dimse_received(ipc::Call& call);
app::CommandResult dimse_forget(ipc::Call& call);

}  // namespace clv::dimse
