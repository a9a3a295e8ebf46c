/*
 * Builds a study's series list from a stored-query answer whose rows have no fixed layout.
 * series_from_rows first takes the study date. It then counts, per column, the fields that look
 * like instance UIDs, keeps the columns where at least half the rows match, and chooses one as the
 * SOP column and another as the series column. gateway_series checks the study UID, posts
 * series_form and splits the answer into rows. pacs_series turns the resulting list into the
 * command's JSON answer.
 */
#include "pacs/series.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "ipc/args.h"
#include "node/node_args.h"
#include "pacs/commands.h"

namespace clv::pacs {

namespace {

constexpr std::string_view kDicomRoot = "1.2.840.10008.";

// The longest dot-separated component of the part after the DICOM root.
std::size_t longest_component_after_root(std::string_view v) {
  std::size_t longest = 0, run = 0;
  // The caller must have checked that v starts with the root, since substr throws when v is
  // shorter than it. For example "1.2.840.10008.5.1.4.1.1.2" gives 1.
  for (char c : v.substr(kDicomRoot.size())) {
    run = c == '.' ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

bool is_study_date(std::string_view s) {
  return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         (s.starts_with("19") || s.starts_with("20"));
}

}  // namespace

std::string series_form(std::string_view study_uid) {
  // gateway_series has already passed study_uid through node::is_valid_uid before this form is
  // built and pasted into the quoted clause.
  std::string key = "StudyInfo.Study_Instance_UID='" + std::string(study_uid) + "'";
  return "MfcISAPICommand=sqlminus&file=SelectSeriesImage19a.sql&key=" + form_encode(key) + "&where=";
}

bool is_instance_uid_candidate(std::string_view study_uid, std::string_view v) {
  // At least 4 dots means at least 5 components. Standard-defined UIDs and the study's own UID are
  // refused.
  if (!node::is_valid_uid(v) || std::count(v.begin(), v.end(), '.') < 4) return false;
  if (v.starts_with(kDicomRoot) && longest_component_after_root(v) < 6) return false;
  return v != study_uid;
}

bool is_dicom_defined_uid(std::string_view v) {
  return node::is_valid_uid(v) && v.starts_with(kDicomRoot) && longest_component_after_root(v) < 6;
}

// Fields are compared by content; rows too short to have the column add nothing.
std::size_t count_distinct_in_column(const std::vector<TextRow>& rows, std::size_t column) {
  std::unordered_set<std::string_view> seen;
  for (const auto& row : rows)
    if (column < row.size()) seen.insert(row[column]);
  return seen.size();
}

SeriesList series_from_rows(const std::vector<TextRow>& rows, std::string_view study_uid) {
  SeriesList out;
  for (const auto& row : rows) {
    // Only the first row holding a date field gives out.date. Without one the date stays empty.
    auto it = std::find_if(row.begin(), row.end(), [](std::string_view f) { return is_study_date(f); });
    if (it != row.end()) {
      out.date = *it;
      break;
    }
  }

  std::vector<std::size_t> counts;
  for (const auto& row : rows) {
    // counts grows to the widest row, so short rows simply add nothing to the later columns.
    if (row.size() > counts.size()) counts.resize(row.size());
    for (std::size_t i = 0; i < row.size(); ++i)
      if (is_instance_uid_candidate(study_uid, row[i])) ++counts[i];
  }
  std::vector<std::size_t> qualifying;
  for (std::size_t i = 0; i < counts.size(); ++i)
    if (counts[i] > 0 && counts[i] * 2 >= rows.size()) qualifying.push_back(i);
  if (qualifying.empty()) return out;

  std::size_t sop_col = qualifying.front();
  std::optional<std::size_t> series_col;
  // With several qualifying columns, the SOP column is the first one followed in some row by a
  // standard-defined UID. Failing that, it is the column with the most distinct values, where >=
  // hands ties to the later column.
  if (qualifying.size() > 1) {
    bool found = false;
    for (std::size_t c : qualifying) {
      found = std::any_of(rows.begin(), rows.end(),
                          [c](const TextRow& r) { return c + 1 < r.size() && is_dicom_defined_uid(r[c + 1]); });
      if (found) {
        sop_col = c;
        break;
      }
    }
    if (!found) {
      std::size_t best = 0;
      for (std::size_t c : qualifying) {
        std::size_t d = count_distinct_in_column(rows, c);
        if (d >= best) {
          best = d;
          sop_col = c;
        }
      }
    }
    // The series column is the first qualifying column other than the SOP column. With a single
    // qualifying column there is none, and every SOP is filed under a series named by the study
    // UID.
    for (std::size_t c : qualifying) {
      if (c != sop_col) {
        series_col = c;
        break;
      }
    }
  }

  // Hash look-ups: an answer may hold hundreds of thousands of rows.
  std::unordered_map<std::string_view, std::size_t> series_index;
  std::vector<std::unordered_set<std::string_view>> listed;
  for (const auto& row : rows) {
    if (sop_col >= row.size() || !is_instance_uid_candidate(study_uid, row[sop_col])) continue;
    std::string_view sop = row[sop_col];
    std::string_view series = study_uid;
    if (series_col && *series_col < row.size() && is_instance_uid_candidate(study_uid, row[*series_col]))
      series = row[*series_col];
    // Series appear in the order they are first met. The views point into rows, which outlive both
    // maps here.
    auto [it, fresh] = series_index.try_emplace(series, out.series.size());
    if (fresh) {
      out.series.push_back(SeriesEntry{std::string(series), {}});
      listed.emplace_back();
    }
    // A SOP repeated within one series is listed once; the same SOP under two series is listed in
    // each.
    if (listed[it->second].insert(sop).second) out.series[it->second].sops.emplace_back(sop);
  }
  return out;
}

rt::Task<Result<SeriesList>> gateway_series(std::string gateway, std::string study_uid) {
  if (!node::is_valid_uid(study_uid)) co_return fail(node::bad_uid_text(study_uid));
  auto answer = co_await gateway_post(std::move(gateway), series_form(study_uid), kSeriesLimit);
  if (!answer) co_return answer.error();
  // The rows may take as much again as the answer may.
  auto text = gateway_rows_text(answer->span(), kSeriesLimit);
  if (!text) co_return text.error();
  // Rows that yield no series give an empty list, not an error.
  co_return series_from_rows(text->rows, study_uid);
}

rt::Task<app::CommandResult> pacs_series(ipc::Call call) {
  auto gateway = ipc::arg_text(call, "gateway");
  if (!gateway) co_return gateway.error();
  auto study = ipc::arg_text(call, "studyUid");
  if (!study) co_return study.error();
  auto list = co_await gateway_series(std::move(*gateway), std::move(*study));
  if (!list) co_return list.error();
  co_return ipc::Answer(series_json(std::move(*list)));
}

}  // namespace clv::pacs
