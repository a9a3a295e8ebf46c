// Calendar labels of the usage record. Days are counted in UTC+7, the
// hospital's time zone, whatever the machine's own zone is.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace clv::improve {

// Seconds added to Unix time to reach UTC+7.
inline constexpr std::int64_t kUtcOffsetSeconds = 7 * 3600;

// (Unix seconds + 25200) div 86400; a clock set before 1970 counts as 0 seconds.
std::uint64_t day_number(std::chrono::system_clock::time_point when);
std::uint64_t today_day_number();

// "YYYY-MM-DD" and "YYYY-MM" of a day number counted from 1970-01-01
// (proleptic Gregorian, zero-padded, at least four year digits).
std::string day_label(std::uint64_t day);
std::string month_label(std::uint64_t day);

struct Labels {
  std::string day;
  std::string month;
};
Labels labels_at(std::chrono::system_clock::time_point when);
// The day and month labels of the current wall-clock time.
Labels today_labels();

}  // namespace clv::improve
