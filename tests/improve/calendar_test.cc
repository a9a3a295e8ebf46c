/*
 * Checks that instants become day and month labels in UTC+7, with every instant before 1970
 * treated as second zero. It also checks that day_number counts whole UTC+7 days since 1970-01-01,
 * and that day_label and month_label turn such a day count back into text. The day labels are not
 * limited to four-digit years.
 */
#include "improve/calendar.h"

#include <gtest/gtest.h>

namespace clv::improve {
namespace {

using namespace std::chrono;

// Builds an instant from whole seconds since the Unix epoch. Negative values give instants before
// 1970.
system_clock::time_point at(std::int64_t unix_seconds) { return system_clock::time_point(seconds(unix_seconds)); }

TEST(Calendar, LabelsInUtcPlus7) {
  // Each row pairs an instant with the labels expected for it. The rows sit on both sides of 17:00
  // UTC, where the UTC+7 date changes.
  struct Case {
    std::int64_t unix_seconds;
    const char* day;
    const char* month;
  } cases[] = {
      {0, "1970-01-01", "1970-01"},
      {-1, "1970-01-01", "1970-01"},            // before 1970 counts as 0 seconds
      {-86400 * 400, "1970-01-01", "1970-01"},
      {61199, "1970-01-01", "1970-01"},         // 23:59:59 in UTC+7
      {61200, "1970-01-02", "1970-01"},         // midnight in UTC+7 is 17:00 UTC
      {1772816399, "2026-03-06", "2026-03"},   // 2026-03-06 16:59:59 UTC
      {1772816400, "2026-03-07", "2026-03"},   // 2026-03-06 17:00:00 UTC
      {1709139600, "2024-02-29", "2024-02"},   // leap day, from 17:00 UTC the day before
      {951757200, "2000-02-29", "2000-02"},
      {1767200399, "2025-12-31", "2025-12"},
      {1767200400, "2026-01-01", "2026-01"},
  };
  for (const auto& c : cases) {
    auto labels = labels_at(at(c.unix_seconds));
    EXPECT_EQ(labels.day, c.day) << c.unix_seconds;
    EXPECT_EQ(labels.month, c.month) << c.unix_seconds;
  }
}

TEST(Calendar, DayNumber) {
  EXPECT_EQ(day_number(at(-5)), 0u);
  EXPECT_EQ(day_number(at(61199)), 0u);
  // 61200 seconds is 17 hours, which is 00:00 on the next day in UTC+7, so the day count becomes
  // 1.
  EXPECT_EQ(day_number(at(61200)), 1u);
  EXPECT_EQ(day_label(1), "1970-01-02");
  // 1970 has no leap day, so day 365 is the first day of 1971.
  EXPECT_EQ(day_label(365), "1971-01-01");
  // Years past 9999 are written with five digits. The day before is still labelled as month
  // 9999-12.
  EXPECT_EQ(day_label(2932897), "10000-01-01");
  EXPECT_EQ(month_label(2932896), "9999-12");
}

}  // namespace
}  // namespace clv::improve
