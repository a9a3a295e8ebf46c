// The content of improve.json: consent history, client id, monthly counters
// and error records, reporting state and the running flag. Reading is strict:
// anything the rules below do not accept makes the whole file "damaged".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clv::improve {

// The only version of the statistics notice there is.
inline constexpr std::string_view kNoticeVersion = "1";

// When the statistics notice was first shown.
struct Told {
  std::string notice;
  std::string day;     // day label
  std::uint64_t at{};  // day number of that day
  bool operator==(const Told&) const = default;
};

// The user's choice about statistics.
struct Answer {
  bool on{};
  std::string notice;
  std::string day;  // day label of the answer
  bool operator==(const Answer&) const = default;
};

// Keys compare in byte order, which for month labels is also time order.
using CountMap = std::map<std::string, std::uint32_t>;

struct Month {
  std::string version;  // the program version that last counted in this month
  CountMap counts;
  CountMap errors;
  bool operator==(const Month&) const = default;
};

// Fields in the order the file holds them.
struct Stored {
  std::optional<Told> told;
  std::optional<Answer> answer;
  bool running = false;
  std::string last_day;
  std::string id;
  std::map<std::string, Month> months;
  std::optional<std::string> sent;
  bool tried = false;
  std::vector<std::string> forget;
  bool operator==(const Stored&) const = default;
};

// The record in `text`, or none when the text is damaged: not one JSON value
// (white space around it allowed), a field given twice in one record, a wrong
// type anywhere, a Told or Answer missing a field, a count outside 32 bits.
// Unknown keys are skipped at every level; a record may also be an array of
// its values in field order.
std::optional<Stored> read_record(std::string_view text);

// Compact JSON in field order; maps in ascending byte order of their keys.
std::string write_record(const Stored& record);

}  // namespace clv::improve
