/*
 * Reads and writes the usage record as JSON. read_record parses through a callback that lists, for
 * each object, the keys given more than once under a marker member. It then hands the tree to
 * strict readers that throw Damaged on any mismatch, and it turns that or any library exception
 * into no record. read_fields lets Told, Answer, Month and Stored each come as an object or as an
 * array in field order. write_record writes only the object form, with nulls for absent optionals.
 */
#include "improve/record.h"

#include <array>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace clv::improve {

namespace {

using Json = nlohmann::json;

// Nesting deeper than this is not a usage record (and would only cost stack).
constexpr int kMaxDepth = 128;

// The parser keeps the last of two equal keys; the keys an object held more
// than once are noted under this member, which no parsed key can equal
// because the parser accepts only valid UTF-8.
const std::string kRepeatedKeys = "\xff";

// Thrown by every check below and caught only in read_record, so one bad value anywhere discards
// the whole record.
struct Damaged {};

// A JSON value with the keys repeated in each object noted beside them.
Json parse_noting_repeats(std::string_view text) {
  // One set and one list per open object, pushed at object_start and popped at object_end. Arrays
  // push nothing, so back() is the innermost object whenever a key event arrives.
  std::vector<std::set<std::string>> seen;
  std::vector<std::vector<std::string>> repeated;
  Json::parser_callback_t note = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // Objects and arrays are both checked, so deep nesting of either stops the parse.
        if (depth >= kMaxDepth) throw Damaged{};
        if (event == Json::parse_event_t::object_start) {
          seen.emplace_back();
          repeated.emplace_back();
        }
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        // A key given three times is listed twice; later code only compares the listed names
        // against field names.
        if (!seen.back().insert(key).second) repeated.back().push_back(key);
        break;
      }
      case Json::parse_event_t::object_end:
        // The marker goes into the finished object itself, so readers that iterate over maps must
        // skip it.
        if (!repeated.back().empty()) parsed[kRepeatedKeys] = repeated.back();
        seen.pop_back();
        repeated.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  return Json::parse(text.begin(), text.end(), note);
}

void require(bool ok) {
  if (!ok) throw Damaged{};
}

bool read_bool(const Json& v) {
  require(v.is_boolean());
  return v.get<bool>();
}

std::string read_text(const Json& v) {
  require(v.is_string());
  return v.get<std::string>();
}

std::uint64_t read_u64(const Json& v) {
  // Numbers with a fraction or exponent, and those beyond 64 bits, parse as floats.
  require(v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0));
  return v.get<std::uint64_t>();
}

std::uint32_t read_u32(const Json& v) {
  std::uint64_t n = read_u64(v);
  // 4294967295 is the largest count kept; 4294967296 makes the record damaged.
  require(n <= std::numeric_limits<std::uint32_t>::max());
  return static_cast<std::uint32_t>(n);
}

std::optional<std::string> read_optional_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_text(v);
}

// A map keyed by text; a repeated key keeps its last value, as parsed.
CountMap read_counts(const Json& v) {
  require(v.is_object());
  CountMap out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == kRepeatedKeys) continue;
    out[it.key()] = read_u32(it.value());
  }
  return out;
}

std::vector<std::string> read_texts(const Json& v) {
  require(v.is_array());
  std::vector<std::string> out;
  for (const auto& item : v) out.push_back(read_text(item));
  return out;
}

// Reads a record given as an object or as an array of its values in field
// order. `required` fields must all be present; the others default.
template <class Record, std::size_t N>
Record read_fields(const Json& v, const std::array<const char*, N>& names, bool required,
                   void (*assign)(Record&, std::size_t, const Json&)) {
  Record r{};
  if (v.is_array()) {
    // In array form, values fill fields from the first. A Told needs exactly three, while a Month
    // may give zero to three and the rest keep their defaults.
    require(v.size() <= N && (!required || v.size() == N));
    for (std::size_t i = 0; i < v.size(); ++i) assign(r, i, v[i]);
    return r;
  }
  require(v.is_object());
  auto repeats = v.find(kRepeatedKeys);
  if (repeats != v.end())
    for (const auto& key : *repeats)
      for (const char* name : names) require(key.get_ref<const std::string&>() != name);
  for (std::size_t i = 0; i < N; ++i) {
    auto it = v.find(names[i]);
    if (it == v.end()) {
      // A missing required field is damaged; a missing optional one keeps its value from Record
      // r{}.
      require(!required);
      continue;
    }
    assign(r, i, *it);
  }
  return r;
}

constexpr std::array<const char*, 3> kToldFields = {"notice", "day", "at"};
constexpr std::array<const char*, 3> kAnswerFields = {"on", "notice", "day"};
constexpr std::array<const char*, 3> kMonthFields = {"version", "counts", "errors"};
constexpr std::array<const char*, 9> kStoredFields = {"told", "answer", "running", "last_day", "id",
                                                      "months", "sent", "tried", "forget"};

Told read_told(const Json& v) {
  // The index is the position in kToldFields, so each names array and its lambda must list fields
  // in the same order.
  return read_fields<Told>(v, kToldFields, true, [](Told& t, std::size_t i, const Json& f) {
    if (i == 0) t.notice = read_text(f);
    if (i == 1) t.day = read_text(f);
    if (i == 2) t.at = read_u64(f);
  });
}

Answer read_answer(const Json& v) {
  return read_fields<Answer>(v, kAnswerFields, true, [](Answer& a, std::size_t i, const Json& f) {
    if (i == 0) a.on = read_bool(f);
    if (i == 1) a.notice = read_text(f);
    if (i == 2) a.day = read_text(f);
  });
}

Month read_month(const Json& v) {
  return read_fields<Month>(v, kMonthFields, false, [](Month& m, std::size_t i, const Json& f) {
    if (i == 0) m.version = read_text(f);
    if (i == 1) m.counts = read_counts(f);
    if (i == 2) m.errors = read_counts(f);
  });
}

std::map<std::string, Month> read_months(const Json& v) {
  require(v.is_object());
  std::map<std::string, Month> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == kRepeatedKeys) continue;
    out[it.key()] = read_month(it.value());
  }
  return out;
}

Stored read_stored(const Json& v) {
  return read_fields<Stored>(v, kStoredFields, false, [](Stored& s, std::size_t i, const Json& f) {
    switch (i) {
      case 0:
        // A null told or answer leaves the optional empty, matching the null that write_record
        // writes for it.
        if (!f.is_null()) s.told = read_told(f);
        break;
      case 1:
        if (!f.is_null()) s.answer = read_answer(f);
        break;
      case 2: s.running = read_bool(f); break;
      case 3: s.last_day = read_text(f); break;
      case 4: s.id = read_text(f); break;
      case 5: s.months = read_months(f); break;
      case 6: s.sent = read_optional_text(f); break;
      case 7: s.tried = read_bool(f); break;
      case 8: s.forget = read_texts(f); break;
    }
  });
}

nlohmann::ordered_json counts_json(const CountMap& counts) {
  auto out = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, and CountMap iterates in ascending byte order, so the
  // output stays sorted.
  for (const auto& [key, n] : counts) out[key] = n;
  return out;
}

}  // namespace

std::optional<Stored> read_record(std::string_view text) {
  try {
    return read_stored(parse_noting_repeats(text));
  } catch (const Damaged&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::string write_record(const Stored& r) {
  using Out = nlohmann::ordered_json;
  Out out = Out::object();
  out["told"] = r.told ? Out{{"notice", r.told->notice}, {"day", r.told->day}, {"at", r.told->at}} : Out(nullptr);
  out["answer"] = r.answer ? Out{{"on", r.answer->on}, {"notice", r.answer->notice}, {"day", r.answer->day}}
                           : Out(nullptr);
  out["running"] = r.running;
  out["last_day"] = r.last_day;
  out["id"] = r.id;
  Out months = Out::object();
  for (const auto& [label, m] : r.months) {
    Out month = Out::object();
    month["version"] = m.version;
    month["counts"] = counts_json(m.counts);
    month["errors"] = counts_json(m.errors);
    months[label] = std::move(month);
  }
  out["months"] = std::move(months);
  out["sent"] = r.sent ? Out(*r.sent) : Out(nullptr);
  out["tried"] = r.tried;
  out["forget"] = r.forget;
  // Compact output without ASCII escaping; invalid UTF-8 in a string is replaced rather than
  // thrown, so writing cannot fail on bad text.
  return out.dump(-1, ' ', false, Out::error_handler_t::replace);
}

}  // namespace clv::improve
