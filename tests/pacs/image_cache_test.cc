// The image cache: the two windows of a set share one gateway fetch.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_gateway.h"
#include "invoke/headless_host.h"
#include "pacs/commands.h"
#include "pacs/image_cache.h"
#include "runtime/runtime.h"

namespace clv::pacs {
namespace {

using json = clv::ipc::Json;
using testing::FakeGateway;

// These three UIDs are requested by every fetch in this fixture, and the cache key pairs a set
// number with kSop, so cached() can look an entry up by set alone.
const std::string kStudy = "1.2.826.0.1.3680043.9.7433.1.1";
const std::string kSeries = "1.2.826.0.1.3680043.9.7433.2.11";
const std::string kSop = "1.2.826.0.1.3680043.9.7433.3.112";

class ImageCacheTest : public ::testing::Test {
 protected:
  // Runs one pacs_image command to completion on the runtime against this fixture's fake gateway,
  // acting as the window named by label on the given host; the result holds the image Bytes or an
  // error.
  app::CommandResult fetch(tools::HeadlessHost& host, std::string label) {
    ipc::Call c;
    c.name = "pacs_image";
    c.label = std::move(label);
    c.host = &host;
    c.body = json{{"gateway", g.host()}, {"studyUid", kStudy}, {"seriesUid", kSeries}, {"sopUid", kSop},
                  {"date", "20240105"}};
    return rt::Runtime::get().block_on(pacs_image(std::move(c)));
  }
  // Both windows ask at the same moment.
  std::pair<app::CommandResult, app::CommandResult> fetch_both(tools::HeadlessHost& host, std::string a,
                                                               std::string b) {
    // std::launch::async puts each fetch on its own thread, so both windows reach the cache while
    // the gateway's delay keeps the first request open; a and b are captured by reference, and
    // both futures are read before the function returns.
    auto fa = std::async(std::launch::async, [&] { return fetch(host, a); });
    auto fb = std::async(std::launch::async, [&] { return fetch(host, b); });
    return {fa.get(), fb.get()};
  }
  // Checks the shared cache under its mutex; each test passes the set number of its own labels,
  // such as 1 for p1, 0 for main and 4 for p4.
  static bool cached(std::uint32_t set) {
    auto& c = image_cache();
    std::lock_guard lock(c.mu);
    return c.entries.count({set, kSop}) > 0;
  }
  // total_bytes is the running sum of stored entry sizes; comparing it before and after a fetch
  // shows whether anything stayed behind.
  static std::size_t total() {
    auto& c = image_cache();
    std::lock_guard lock(c.mu);
    return c.total_bytes;
  }

  // Each test gets a fresh fake gateway, so request_count() counts only that test's requests.
  FakeGateway g;
};

// With a 300 ms gateway delay, both windows of set 1 are waiting at the same time; one request
// answers both, and because the companion took the stored copy, the cache ends as it began.
TEST_F(ImageCacheTest, BothWindowsOfASetMakeOneRequest) {
  tools::HeadlessHost host({"p1", "p1-second"});
  g.control({{"delayMs", 300}});
  auto before = total();
  auto [a, b] = fetch_both(host, "p1", "p1-second");
  ASSERT_TRUE(a) << a.error().text;
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_EQ(std::get<Bytes>(*a).size(), std::get<Bytes>(*b).size());
  EXPECT_EQ(g.request_count(), 1u);
  EXPECT_FALSE(cached(1));  // the companion took it
  EXPECT_EQ(total(), before);
}

// A host with a single window has no companion to keep an image for, so each fetch goes to the
// gateway and nothing is stored.
TEST_F(ImageCacheTest, OneWindowOpenFetchesEveryTime) {
  tools::HeadlessHost host({"p2"});
  ASSERT_TRUE(fetch(host, "p2"));
  ASSERT_TRUE(fetch(host, "p2"));
  EXPECT_EQ(g.request_count(), 2u);
  EXPECT_FALSE(cached(2));
}

// The second fetch by main is served from the entry kept for its companion, and that entry stays;
// the companion's fetch then takes and removes it, still with only one gateway request.
TEST_F(ImageCacheTest, AWindowsOwnEntryStaysForItsCompanion) {
  tools::HeadlessHost host({"main", "second"});
  ASSERT_TRUE(fetch(host, "main"));
  ASSERT_TRUE(fetch(host, "main"));
  EXPECT_EQ(g.request_count(), 1u);
  EXPECT_TRUE(cached(0));
  ASSERT_TRUE(fetch(host, "second"));
  EXPECT_EQ(g.request_count(), 1u);
  EXPECT_FALSE(cached(0));
}

TEST_F(ImageCacheTest, AKeptImageHoldsOnlyItsOwnBytes) {
  // The answer's buffer is carved from memory shared with other answers: the
  // entry the companion has yet to take must not keep that alive.
  tools::HeadlessHost host({"p4", "p4-second"});
  auto answer = fetch(host, "p4");
  ASSERT_TRUE(answer) << answer.error().text;
  const Bytes& sent = std::get<Bytes>(*answer);
  auto& c = image_cache();
  std::lock_guard lock(c.mu);
  const Bytes& kept = c.entries.at({4, kSop}).bytes;
  // The kept copy must own a separate buffer of exactly its own length, yet hold the same bytes as
  // the answer.
  EXPECT_FALSE(kept.shares_buffer_with(sent));
  EXPECT_EQ(kept.held(), kept.size());
  EXPECT_TRUE(std::equal(kept.data(), kept.data() + kept.size(), sent.data(), sent.data() + sent.size()));
}

TEST_F(ImageCacheTest, AFailedFetchLetsTheCompanionFetch) {
  tools::HeadlessHost host({"p3", "p3-second"});
  // The single 404 fault hits whichever request reaches the gateway first; that window fails, and
  // the other makes its own request, which succeeds.
  g.control({{"delayMs", 300}, {"faults", json::array({{{"kind", "status"}, {"code", 404}}})}});
  auto [a, b] = fetch_both(host, "p3", "p3-second");
  // Which of the two fails depends on thread timing, so the failed result is picked with a ? b :
  // a.
  EXPECT_NE(a.ok(), b.ok());
  EXPECT_EQ((a ? b : a).error().text, "PACS ตอบกลับผิดพลาด (HTTP 404)");
  EXPECT_EQ(g.request_count(), 2u);
  EXPECT_TRUE(cached(3));  // stored by the second fetch for the window that failed
  forget_set_images(3);
  EXPECT_FALSE(cached(3));
}

// n bytes, all set to 7; only their count matters to the store tests.
Bytes bytes_of(std::size_t n) { return Bytes(std::vector<std::uint8_t>(n, 7)); }

// Set 5 has entries from two windows; forgetting set 5 leaves only set 6's entry, its 20 bytes,
// and its key in the eviction queue.
TEST(ImageCacheStore, ForgetSetDropsOnlyThatSet) {
  auto& c = image_cache();
  {
    // The program's one cache: empty it of what tests run before in this process stored.
    std::lock_guard lock(c.mu);
    c.entries.clear();
    c.order.clear();
    c.total_bytes = 0;
  }
  image_cache_store(c, {5, "1.5.1"}, bytes_of(10), "p5");
  image_cache_store(c, {6, "1.6.1"}, bytes_of(20), "p6");
  image_cache_store(c, {5, "1.5.2"}, bytes_of(30), "p5-second");
  forget_set_images(5);
  std::lock_guard lock(c.mu);
  EXPECT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries.count({6, "1.6.1"}), 1u);
  EXPECT_EQ(c.total_bytes, 20u);
  EXPECT_EQ(c.order, (std::deque<ImageKey>{{6, "1.6.1"}}));
}

TEST(ImageCacheStore, OldestGoFirstAboveTheLimit) {
  ImageCache c;
  // With a 100-byte limit, storing a, b and c at 40 bytes each makes 120, so the oldest entry, a,
  // goes and 80 remain.
  image_cache_store(c, {1, "a"}, bytes_of(40), "main", 100);
  image_cache_store(c, {1, "b"}, bytes_of(40), "main", 100);
  image_cache_store(c, {1, "c"}, bytes_of(40), "main", 100);
  EXPECT_EQ(c.total_bytes, 80u);
  EXPECT_EQ(c.entries.count({1, "a"}), 0u);
  // A key taken meanwhile stays in the queue and is passed over.
  c.total_bytes -= image_cache_remove(c, {1, "b"})->bytes.size();
  // c's 40 plus d's 60 is exactly 100; eviction starts only above the limit.
  image_cache_store(c, {1, "d"}, bytes_of(60), "main", 100);
  EXPECT_EQ(c.total_bytes, 100u);  // at the limit: nothing goes
  image_cache_store(c, {1, "c"}, bytes_of(40), "second", 100);  // replaced in place
  EXPECT_EQ(c.entries.at({1, "c"}).label, "second");
  // Storing e brings the total to 130, so the queue passes over b, which was already removed, and
  // drops c, which kept its place when it was replaced; d and e remain at 90.
  image_cache_store(c, {1, "e"}, bytes_of(30), "main", 100);
  EXPECT_EQ(c.total_bytes, 90u);
  EXPECT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.entries.count({1, "c"}), 0u);
}

}  // namespace
}  // namespace clv::pacs
