// The received-image store against a plain reference model under random
// operation sequences, plus the cases worth naming.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>

#include "dimse/received_store.h"

using namespace clv;
using namespace clv::dimse;

namespace {

// The fill byte lets a take compare the first data byte from the store with the fill the model
// recorded.
Bytes bytes_of(std::size_t n, std::uint8_t fill) { return Bytes(std::vector<std::uint8_t>(n, fill)); }

// The reference: one flat list in arrival order.
struct Model {
  // One stored entry. taken_by is set by the first window that takes it while two windows are
  // open.
  struct E {
    EntryKind kind;
    std::string uid;
    std::size_t size;
    std::uint8_t fill;
    std::optional<std::string> taken_by;
  };
  // entries stay in arrival order, so expect_same can compare them position by position with
  // store.queue().
  std::uint64_t cap;
  std::vector<E> entries;
  std::vector<std::string> arrivals;
  std::multiset<std::string> awaited;  // once per exchange that awaits it

  std::uint64_t total() const {
    std::uint64_t t = 0;
    for (const auto& e : entries) t += e.size;
    return t;
  }
  E* find(EntryKind k, const std::string& uid) {
    for (auto& e : entries)
      if (e.kind == k && e.uid == uid) return &e;
    return nullptr;
  }
  void remove(EntryKind k, const std::string& uid) {
    std::erase_if(entries, [&](const E& e) { return e.kind == k && e.uid == uid; });
  }
  // An awaited UID is stored as Requested; anything else is stored as Pushed. Over the cap, taken
  // entries are dropped oldest first until the new size fits. A Pushed put is then refused if it
  // still would not fit, with its own old copy counted as replaced. For example, with cap 1000
  // holding 600 and 400 untaken bytes, a 1-byte put has nothing taken to drop and gets NoRoom.
  // Requested puts are never refused.
  PutResult put(const std::string& uid, std::size_t size, std::uint8_t fill) {
    EntryKind k = awaited.count(uid) ? EntryKind::Requested : EntryKind::Pushed;
    std::uint64_t old = find(k, uid) ? find(k, uid)->size : 0;
    if (total() - old + size > cap) {
      std::vector<std::pair<EntryKind, std::string>> taken;
      for (const auto& e : entries)
        if (e.taken_by) taken.emplace_back(e.kind, e.uid);
      for (const auto& [tk, tu] : taken) {
        if (total() + size <= cap) break;
        remove(tk, tu);
      }
    }
    if (k == EntryKind::Pushed) {
      std::uint64_t cur = find(k, uid) ? find(k, uid)->size : 0;
      if (total() + size - cur > cap) return PutResult::NoRoom;
    }
    if (auto* e = find(k, uid)) {
      e->size = size;
      e->fill = fill;
    } else {
      entries.push_back({k, uid, size, fill, std::nullopt});
    }
    // Requested images never reach the arrivals list; a pushed UID is listed once, however often
    // it is replaced.
    if (k == EntryKind::Requested) return PutResult::StoredRequested;
    if (std::find(arrivals.begin(), arrivals.end(), uid) == arrivals.end()) arrivals.push_back(uid);
    return PutResult::StoredPushed;
  }
  // What a put could store now: all but the untaken entries, the UID's own
  // untaken pushed entry counted as room (it would be replaced).
  std::uint64_t room_for(const std::string& uid) {
    // A put for an awaited UID is never refused, so its room is unbounded.
    if (awaited.count(uid)) return std::numeric_limits<std::uint64_t>::max();
    std::uint64_t untaken = 0;
    for (const auto& e : entries)
      if (!e.taken_by) untaken += e.size;
    const E* cur = find(EntryKind::Pushed, uid);
    std::uint64_t own = cur && !cur->taken_by ? cur->size : 0;
    // The check comes before the subtraction so the unsigned result cannot wrap. With cap 1000,
    // untaken 1000 and no own entry, the room is 0.
    return untaken > cap + own ? 0 : cap + own - untaken;
  }
  std::optional<std::uint8_t> take(EntryKind k, const std::string& uid, const std::string& label, int open) {
    E* e = find(k, uid);
    if (!e) return std::nullopt;
    std::uint8_t fill = e->fill;
    // The entry is removed when fewer than two windows are open, or when a different window
    // already took it. Otherwise the first taker marks it and it stays. The same window taking it
    // again leaves it as it is.
    if (open < 2 || (e->taken_by && *e->taken_by != label)) remove(k, uid);
    else if (!e->taken_by) e->taken_by = label;
    return fill;
  }
};

// The caller holds the store's mutex. The check covers order, kinds, sizes, takers, total bytes
// and arrivals.
void expect_same(ReceivedStore& store, const Model& model) {
  auto q = store.queue();
  ASSERT_EQ(q.size(), model.entries.size());
  for (std::size_t i = 0; i < q.size(); ++i) {
    EXPECT_EQ(q[i].first, model.entries[i].kind);
    EXPECT_EQ(q[i].second, model.entries[i].uid);
    const auto* e = store.find(q[i].first, q[i].second);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->bytes.size(), model.entries[i].size);
    EXPECT_EQ(e->taken_by, model.entries[i].taken_by);
  }
  EXPECT_EQ(store.total_bytes(), model.total());
  EXPECT_EQ(store.arrivals(), model.arrivals);
}

}  // namespace

TEST(ReceivedStoreModel, RandomSequencesMatchTheReference) {
  const std::vector<std::string> uids = {"1.1", "1.2", "1.3", "1.4", "1.5", "1.6"};
  const std::vector<std::string> labels = {"main", "second", "p1"};
  // Each seed is replayed with 120 random steps over six UIDs. Sizes of 50–449 bytes against a cap
  // of 1000 make the cap rules fire often.
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    ReceivedStore store(1000);
    Model model{1000, {}, {}, {}};
    for (int step = 0; step < 120; ++step) {
      const std::string& uid = uids[rng() % uids.size()];
      EntryKind kind = rng() % 2 ? EntryKind::Pushed : EntryKind::Requested;
      // Cases 0 and 1 both put, so puts come twice as often as each other step.
      switch (rng() % 6) {
        case 0:
        case 1: {
          std::size_t size = 50 + rng() % 400;
          auto fill = static_cast<std::uint8_t>(rng());
          EXPECT_EQ(store.put(uid, bytes_of(size, fill)), model.put(uid, size, fill)) << "seed " << seed;
          break;
        }
        case 2: {
          const std::string& label = labels[rng() % labels.size()];
          // open is 1 or 2, which decides whether a take removes the entry or only marks it.
          int open = 1 + static_cast<int>(rng() % 2);
          std::lock_guard lock(store.mutex());
          auto got = store.take(kind, uid, label, open);
          auto want = model.take(kind, uid, label, open);
          ASSERT_EQ(got.has_value(), want.has_value()) << "seed " << seed;
          if (got) {
            EXPECT_EQ(got->data()[0], *want);
          }
          break;
        }
        case 3: {
          std::lock_guard lock(store.mutex());
          store.remove(kind, uid);
          model.remove(kind, uid);
          break;
        }
        case 4: {
          std::lock_guard lock(store.mutex());
          if (rng() % 2) {
            store.await(uid);
            model.awaited.insert(uid);
          } else {
            store.forget_awaited(uid);
            // Only one copy is erased, since an await counts once per exchange.
            if (auto it = model.awaited.find(uid); it != model.awaited.end()) model.awaited.erase(it);
          }
          break;
        }
        case 5: {
          std::lock_guard lock(store.mutex());
          EXPECT_EQ(store.take_arrivals(), model.arrivals);
          model.arrivals.clear();
          break;
        }
      }
      EXPECT_EQ(store.room_for(uid), model.room_for(uid)) << "seed " << seed;
      std::lock_guard lock(store.mutex());
      expect_same(store, model);
      // Stopping at the first failure keeps the report to that seed and step.
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(ReceivedStoreModel, CapRules) {
  ReceivedStore store(1000);
  EXPECT_EQ(store.put("1.1", bytes_of(600, 1)), PutResult::StoredPushed);
  EXPECT_EQ(store.put("1.2", bytes_of(400, 2)), PutResult::StoredPushed) << "exactly the cap fits";
  EXPECT_EQ(store.put("1.3", bytes_of(1, 3)), PutResult::NoRoom) << "untaken images are never dropped";
  EXPECT_EQ(store.room_for("1.3"), 0u);
  {
    std::lock_guard lock(store.mutex());
    store.await("1.4");
  }
  // 600 + 400 + 500 = 1500: the awaited image goes past the cap.
  EXPECT_EQ(store.put("1.4", bytes_of(500, 4)), PutResult::StoredRequested) << "awaited images pass the cap";
  EXPECT_EQ(store.total_bytes(), 1500u);
  {
    std::lock_guard lock(store.mutex());
    ASSERT_TRUE(store.take(EntryKind::Pushed, "1.1", "main", 2));  // kept, taken by main
    store.remove(EntryKind::Requested, "1.4");
  }
  // After 1.4 is removed, only 1.2's 400 bytes are untaken, so 1000 − 400 = 600 bytes of room.
  EXPECT_EQ(store.room_for("1.5"), 600u);
  // 1000 + 100 exceeds the cap, so the taken 1.1 is dropped, leaving 400 + 100 = 500.
  EXPECT_EQ(store.put("1.5", bytes_of(100, 5)), PutResult::StoredPushed) << "a taken image makes room";
  std::lock_guard lock(store.mutex());
  EXPECT_FALSE(store.find(EntryKind::Pushed, "1.1"));
  EXPECT_EQ(store.total_bytes(), 500u);
  // Replacing keeps taken_by and lists the UID once.
  ASSERT_TRUE(store.take(EntryKind::Pushed, "1.2", "p1", 2));
  // put is called here without the guard's lock, as elsewhere in this test. The mutex is released
  // around it and taken back for the checks after.
  store.mutex().unlock();
  EXPECT_EQ(store.put("1.2", bytes_of(300, 9)), PutResult::StoredPushed);
  store.mutex().lock();
  EXPECT_EQ(store.find(EntryKind::Pushed, "1.2")->taken_by, std::optional<std::string>("p1"));
  // 500 − 400 + 300 = 400 once 1.2 is replaced.
  EXPECT_EQ(store.total_bytes(), 400u);
  EXPECT_EQ(store.arrivals(), (std::vector<std::string>{"1.1", "1.2", "1.5"}));
}
