// Usage counters: counts of named events per calendar month, kept in the
// usage record when the user allows statistics.
#pragma once

#include <cstdint>
#include <string_view>

#include "improve/calendar.h"
#include "improve/record.h"

namespace clv::improve {

inline constexpr std::uint32_t kCountCap = 1000000;
inline constexpr std::size_t kMaxMonths = 12;

// min(n + 1, kCountCap), also for counts read from the file above the cap.
inline void capped_increment(std::uint32_t& n) { n = n >= kCountCap ? kCountCap : n + 1; }

// The notice "1" was shown, and statistics were not switched off.
bool consent(const Stored& record);

// Whether `key` is one of the keys that may be counted (byte for byte).
bool is_counted_key(std::string_view key);

// The month's record, created when absent (dropping the oldest months beyond
// 12 first); its version becomes `version` in both cases.
Month& month_record_for(Stored& record, const std::string& month, const std::string& version);

// Adds one (capped) to the key's count in that month. False without consent
// or for a key that is not counted.
bool bump_month_counter(Stored& record, std::string_view key, const std::string& month, const std::string& version);

// Counts one event in the current month of the published store: "day" once
// per day first, then the key; saves by the 20-second rule. Takes the
// store's lock; does nothing when no store was published.
void count_usage(std::string_view key);

struct StatsStore;
// The step of count_usage for a given day, with the store's lock held.
void count_usage_in(StatsStore& store, std::string_view key, const Labels& today);

}  // namespace clv::improve
