/*
 * Converts wall-clock time into day numbers counted in UTC+7 and formats them as zero-padded day
 * and month labels. day_number produces the count, and civil_from_days turns it back into year,
 * month and day for both labels.
 */
#include "improve/calendar.h"

#include <fmt/format.h>

namespace clv::improve {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// days-to-civil, in 400-year eras).
Civil civil_from_days(std::int64_t z) {
  // The shift moves the count to start at 0000-03-01, so each computed year runs March to February
  // and the leap day falls at its end. Day 0 traces to era 4, doe 135080, yoe 369, doy 306, mp 10,
  // giving 1970-01-01.
  z += 719468;
  // z is never negative here because day numbers start at 0, so only the first branch is taken.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // mp 0..9 are March to December and 10..11 are January and February; those two belong to the
  // following year, hence the +1.
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

Civil civil(std::uint64_t day) {
  // Day numbers come from 64-bit seconds, so they stay far below 2^63.
  return civil_from_days(static_cast<std::int64_t>(day));
}

}  // namespace

std::uint64_t day_number(std::chrono::system_clock::time_point when) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  if (seconds < 0) seconds = 0;
  // For example, 61200 seconds (17:00 UTC on 1970-01-01) plus 25200 gives 86400, which is day 1,
  // already 1970-01-02 in UTC+7.
  return (static_cast<std::uint64_t>(seconds) + kUtcOffsetSeconds) / kSecondsPerDay;
}

std::uint64_t today_day_number() { return day_number(std::chrono::system_clock::now()); }

std::string day_label(std::uint64_t day) {
  Civil c = civil(day);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string month_label(std::uint64_t day) {
  Civil c = civil(day);
  return fmt::format("{:04}-{:02}", c.year, c.month);
}

Labels labels_at(std::chrono::system_clock::time_point when) {
  std::uint64_t day = day_number(when);
  return Labels{day_label(day), month_label(day)};
}

Labels today_labels() { return labels_at(std::chrono::system_clock::now()); }

}  // namespace clv::improve
