/*
 * Decides which event keys may be counted and adds them to per-month counts in the usage record.
 * count_usage takes today's labels and the published store's lock, then count_usage_in counts
 * "day" on the first event of each new day before the key itself. bump_month_counter checks
 * consent and the key list. month_record_for finds or creates the month entry. Only a successful
 * key count marks the store dirty and may trigger a save.
 */
#include "improve/counters.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "improve/calendar.h"
#include "improve/store.h"

namespace clv::improve {

namespace {

// Keys matched whole. "mpr.3d" has a dot but is checked here, before any split at the dot.
constexpr std::array<std::string_view, 5> kWholeKeys = {"day", "start", "unclean", "mpr", "mpr.3d"};

constexpr std::array<std::string_view, 28> kFeatures = {
    "sync-scroll", "sync-wl",   "lines",        "cine",           "prior",          "together",
    "dsa",         "curve",     "aspects",      "bleed-summary",  "recist",         "report",
    "tags",        "hide",      "calibrate",    "window-typed",   "preset",         "filter",
    "maximize",    "side-button", "export-picture", "export-mp4", "export-copy",    "export-dicom",
    "export-stl",  "send",      "window-new",   "window-second"};

constexpr std::array<std::string_view, 19> kTools = {"wl",     "pan",     "ctr",      "roi",      "zoom",
                                                     "cobb",   "angle",   "probe",    "arrow",    "bleed",
                                                     "scroll", "cursor",  "length",   "pencil",   "magnify",
                                                     "polygon", "polyline", "autosize", "deviation"};

constexpr std::array<std::string_view, 5> kSeconds = {"lt1", "1-3", "3-10", "10-30", "gt30"};
constexpr std::array<std::string_view, 5> kOpenWays = {"hn", "link", "files", "system", "received"};
constexpr std::array<std::string_view, 13> kModalities = {"CT", "MR", "CR", "DX", "US", "XA", "RF",
                                                          "MG", "NM", "PT", "SC", "OT", "other"};
constexpr std::array<std::string_view, 4> kSizes = {"lt100", "100-500", "500-2000", "gt2000"};
constexpr std::array<std::string_view, 6> kFailures = {"mpr", "open", "image", "export", "pacs-open", "pacs-search"};
constexpr std::array<std::string_view, 4> kRam = {"le8", "16", "32", "gt32"};
constexpr std::array<std::string_view, 3> kDisplays = {"1", "2", "3"};

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// "mac-" or "linux-" and exactly two digits, or "win-10" / "win-11".
bool is_os_tag(std::string_view rest) {
  for (std::string_view family : {std::string_view("mac-"), std::string_view("linux-")}) {
    if (rest.size() == family.size() + 2 && rest.starts_with(family))
      return digit(rest[family.size()]) && digit(rest[family.size() + 1]);
  }
  return rest == "win-10" || rest == "win-11";
}

// Accepts grids of 1 to 4 by 1 to 6, such as "2x3"; "5x1" and "1x7" are rejected.
bool is_layout(std::string_view rest) {
  return rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == 'x' && rest[2] >= '1' && rest[2] <= '6';
}

// For "load.pacs.10-30", rest is "pacs.10-30"; stripping "pacs." leaves "10-30", which is checked
// against the time buckets.
bool is_load_time(std::string_view rest) {
  for (std::string_view source : {std::string_view("files."), std::string_view("pacs.")})
    if (rest.starts_with(source)) return one_of(rest.substr(source.size()), kSeconds);
  return false;
}

}  // namespace

// A record with no answer yet counts as consent once the current notice version was shown; only an
// answer switched off refuses.
bool consent(const Stored& r) {
  return r.told && r.told->notice == kNoticeVersion && (!r.answer || r.answer->on);
}

bool is_counted_key(std::string_view key) {
  if (one_of(key, kWholeKeys)) return true;
  // The split is at the first dot, so in "load.files.lt1" the prefix is "load" and the rest keeps
  // its own dot.
  auto dot = key.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view prefix = key.substr(0, dot);
  std::string_view rest = key.substr(dot + 1);
  if (prefix == "os") return is_os_tag(rest);
  if (prefix == "ram") return one_of(rest, kRam);
  if (prefix == "displays") return one_of(rest, kDisplays);
  if (prefix == "use") return one_of(rest, kFeatures);
  if (prefix == "tool") return one_of(rest, kTools);
  if (prefix == "layout") return is_layout(rest);
  if (prefix == "load") return is_load_time(rest);
  if (prefix == "search") return one_of(rest, kSeconds);
  if (prefix == "open") return one_of(rest, kOpenWays);
  if (prefix == "exam") return one_of(rest, kModalities);
  if (prefix == "size") return one_of(rest, kSizes);
  if (prefix == "fail") return one_of(rest, kFailures);
  return false;
}

Month& month_record_for(Stored& r, const std::string& month, const std::string& version) {
  auto it = r.months.find(month);
  if (it == r.months.end()) {
    while (r.months.size() >= kMaxMonths) r.months.erase(r.months.begin());
    it = r.months.emplace(month, Month{}).first;
  }
  // The version is overwritten for an existing month as well, so a month carries the version of
  // its latest count.
  it->second.version = version;
  return it->second;
}

bool bump_month_counter(Stored& r, std::string_view key, const std::string& month, const std::string& version) {
  if (!consent(r) || !is_counted_key(key)) return false;
  // Indexing creates a zero count for a new key, which the increment makes 1.
  capped_increment(month_record_for(r, month, version).counts[std::string(key)]);
  return true;
}

void count_usage(std::string_view key) {
  // The labels are taken before the lock. A missing store returns without counting.
  Labels today = today_labels();
  StatsStore* s = stats_store();
  if (!s) return;
  std::lock_guard lock(s->mu);
  count_usage_in(*s, key, today);
}

void count_usage_in(StatsStore& s, std::string_view key, const Labels& today) {
  // last_day changes only with consent, so without it the day stays unmarked. The "day" result is
  // ignored: only the key's own count sets dirty below.
  if (consent(s.record) && s.record.last_day != today.day) {
    s.record.last_day = today.day;
    (void)bump_month_counter(s.record, "day", today.month, s.app_version);
  }
  if (bump_month_counter(s.record, key, today.month, s.app_version)) {
    s.dirty = true;
    save_stats_if_due(s);
  }
}

}  // namespace clv::improve
