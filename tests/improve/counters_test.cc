/*
 * Tests the counting rules. These cover which keys may be counted, consent taken from the told and
 * answer fields, capped counts and version stamping. They also cover a window of twelve months and
 * count_usage_in, which adds a once-a-day "day" count and defers saving. bump_month_counter is the
 * core of these rules. It refuses without consent or for a refused key, gets the month through
 * month_record_for, which trims old months, and then adds one up to kCountCap. count_usage_in
 * applies this to a StatsStore and saves only when the save interval has passed.
 */
#include "improve/counters.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "improve/calendar.h"
#include "improve/store.h"

namespace clv::improve {
namespace {

// Zero-pads the numbers, so (2025, 3) gives "2025-03" and labels sort as text in calendar order.
std::string fmt_month(int year, int month) { return fmt::format("{:04}-{:02}", year, month); }

// A told notice of "1" with no answer counts as consent. ConsentRule shows that notice "2" does
// not.
Stored with_consent() {
  Stored r;
  r.told = Told{"1", "2026-03-01", 20513};
  return r;
}

TEST(Counters, KeyList) {
  // These keys are well formed, including values at the edges of each allowed range.
  const char* accepted[] = {"day", "start", "unclean", "mpr", "mpr.3d", "os.mac-15", "os.mac-10", "os.win-11",
                            "os.win-10", "os.linux-12", "ram.le8", "ram.gt32", "displays.1", "displays.3",
                            "use.sync-scroll", "use.window-second", "tool.wl", "tool.deviation", "layout.1x1",
                            "layout.4x6", "load.files.lt1", "load.pacs.gt30", "search.3-10", "open.received",
                            "exam.CT", "exam.other", "size.500-2000", "fail.pacs-search"};
  // Near misses: wrong case, empty or extra suffixes, numbers out of range, a trailing dot or
  // space, and unknown families.
  const char* refused[] = {"",          "use.Sync-scroll", "use.",        "day.x",       "start2",     "Start",
                           "os.mac-9",  "os.linux-1",      "os.mac-100",  "os.win-7",    "displays.4", "displays.0",
                           "layout.5x1", "layout.1x7",     "layout.1x1x", "use.lines.x", "ram.8",      "load.files",
                           "load.disc.lt1", "load.files.lt1.", "exam.ct",  "fail.",      "mpr.2d",     "tool.",
                           "search.gt31", ".", "unclean.x", "open.hn "};
  for (const char* key : accepted) EXPECT_TRUE(is_counted_key(key)) << key;
  for (const char* key : refused) EXPECT_FALSE(is_counted_key(key)) << key;
}

// Consent needs a told notice of "1". An answer with on set to false withdraws it. While consent
// is withdrawn, a bump returns false and does not even create the month.
TEST(Counters, ConsentRule) {
  Stored r;
  EXPECT_FALSE(consent(r));
  r.told = Told{"2", "d", 1};
  EXPECT_FALSE(consent(r));
  r = with_consent();
  EXPECT_TRUE(consent(r));
  r.answer = Answer{false, "1", "d"};
  EXPECT_FALSE(consent(r));
  EXPECT_FALSE(bump_month_counter(r, "start", "2026-03", "1"));
  EXPECT_TRUE(r.months.empty());
  r.answer->on = true;
  EXPECT_TRUE(bump_month_counter(r, "start", "2026-03", "1"));
}

// Counts stop at kCountCap. Two bumps from kCountCap - 1 both return true and leave the count at
// kCountCap. A stored 4294967295 also ends at kCountCap after one bump.
TEST(Counters, CapAndVersion) {
  Stored r = with_consent();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(bump_month_counter(r, "use.sync-scroll", "2026-03", "1.4.4"));
  EXPECT_EQ(r.months["2026-03"].counts["use.sync-scroll"], 3u);
  r.months["2026-03"].counts["use.sync-scroll"] = kCountCap - 1;
  EXPECT_TRUE(bump_month_counter(r, "use.sync-scroll", "2026-03", "1.4.5"));
  EXPECT_TRUE(bump_month_counter(r, "use.sync-scroll", "2026-03", "1.4.5"));  // counted, at the cap
  EXPECT_EQ(r.months["2026-03"].counts["use.sync-scroll"], kCountCap);
  r.months["2026-03"].counts["start"] = 4294967295u;  // as a file may hold it
  EXPECT_TRUE(bump_month_counter(r, "start", "2026-03", "1.4.5"));
  EXPECT_EQ(r.months["2026-03"].counts["start"], kCountCap);
  // Each accepted bump stamps the month with the given version. The refused key "start2" leaves
  // the stamp at "1.4.5".
  EXPECT_EQ(r.months["2026-03"].version, "1.4.5");
  EXPECT_FALSE(bump_month_counter(r, "start2", "2026-03", "1.4.6"));
  EXPECT_EQ(r.months["2026-03"].version, "1.4.5");
}

// At most twelve months are kept. Touching a month already present drops nothing. A new month
// (2026-01) drops the oldest (2025-01).
TEST(Counters, TwelveMonths) {
  Stored r = with_consent();
  for (int m = 1; m <= 12; ++m) month_record_for(r, fmt_month(2025, m), "1");
  ASSERT_EQ(r.months.size(), 12u);
  month_record_for(r, "2025-06", "1");  // an existing month removes nothing
  EXPECT_EQ(r.months.size(), 12u);
  EXPECT_TRUE(bump_month_counter(r, "start", "2026-01", "1"));
  EXPECT_EQ(r.months.size(), 12u);
  EXPECT_FALSE(r.months.contains("2025-01"));
  EXPECT_TRUE(r.months.contains("2026-01"));

  // A file holding 15 months keeps them until a new month comes.
  Stored big = with_consent();
  // Inserting months with operator[] bypasses month_record_for, so no trimming happens here.
  for (int m = 1; m <= 12; ++m) big.months[fmt_month(2024, m)];
  for (int m = 1; m <= 3; ++m) big.months[fmt_month(2025, m)];
  month_record_for(big, "2025-03", "1");
  EXPECT_EQ(big.months.size(), 15u);
  // A new month trims to twelve. What remains is 2024-05 to 2024-12 (8 months) plus 2025-01 to
  // 2025-04 (4 months), so the oldest kept is 2024-05.
  month_record_for(big, "2025-04", "1");
  EXPECT_EQ(big.months.size(), 12u);
  EXPECT_EQ(big.months.begin()->first, "2024-05");
}

TEST(Counters, DayOncePerDayAndTheTwentySecondRule) {
  // The process id keeps runs in separate processes from sharing the same file.
  auto dir = std::filesystem::temp_directory_path() / ("clv-counters-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto loaded = load_stats_store(dir / "improve.json", "1.4.5");
  StatsStore& s = *loaded.store;
  Labels day1{"2026-03-07", "2026-03"};
  Labels day2{"2026-03-08", "2026-03"};

  count_usage_in(s, "use.sync-scroll", day1);  // no consent: nothing, not even "day"
  EXPECT_TRUE(s.record.months.empty());
  EXPECT_EQ(s.record.last_day, "");

  s.record = with_consent();
  // The "day" count is added even though the key is refused. It does not set dirty, so it alone
  // never forces a save.
  count_usage_in(s, "use.Sync-scroll", day1);  // refused, but the first event of the day counts "day"
  EXPECT_EQ(s.record.last_day, "2026-03-07");
  EXPECT_EQ(s.record.months["2026-03"].counts, (CountMap{{"day", 1}}));
  EXPECT_FALSE(s.dirty);
  count_usage_in(s, "use.sync-scroll", day1);
  count_usage_in(s, "use.sync-scroll", day1);
  EXPECT_EQ(s.record.months["2026-03"].counts, (CountMap{{"day", 1}, {"use.sync-scroll", 2}}));
  EXPECT_TRUE(s.dirty);  // waits for the 20-second rule
  EXPECT_FALSE(std::filesystem::exists(dir / "improve.json"));
  // A new day label bumps "day" to 2 in the same month.
  count_usage_in(s, "start", day2);
  EXPECT_EQ(s.record.months["2026-03"].counts, (CountMap{{"day", 2}, {"start", 1}, {"use.sync-scroll", 2}}));
  // Moving last_save back a full interval makes the next accepted count save at once.
  s.last_save -= kSaveInterval;
  count_usage_in(s, "start", day2);
  EXPECT_FALSE(s.dirty);
  EXPECT_TRUE(std::filesystem::exists(dir / "improve.json"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace clv::improve
