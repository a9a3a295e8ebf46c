/*
 * Builds the two outputs for study and series records: compact JSON text assembled by hand, and
 * ipc::Json values for a command answer. It also holds the hospital-number rule and the
 * newest-first order. studies_from_rows sorts before calling drop_adjacent_repeats, because that
 * function only compares neighbouring records.
 */
#include "pacs/records.h"

#include <algorithm>

#include "node/node_args.h"

namespace clv::pacs {

namespace {

// Dumps compact (indent -1) with ensure_ascii off, so non-ASCII text such as Thai is written as it
// is. Invalid UTF-8 is replaced rather than thrown as an error.
std::string json_string(const std::string& s) { return ipc::Json(s).dump(-1, ' ', false, ipc::Json::error_handler_t::replace); }

// Writes "name":value with a leading comma unless it is the first member. The name is pasted
// without escaping, so it must be plain text.
void member(std::string& out, std::string_view name, const std::string& value, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
  out += json_string(value);
}

// Bytewise string order matches YYYYMMDD order, for example "20240105" > "20231231". An empty date
// sorts after every real one. Fully equal keys give false, which keeps stable_sort's order strict.
bool newer(const StudyRecord& a, const StudyRecord& b) {
  if (a.date != b.date) return a.date > b.date;
  return a.time > b.time;
}

}  // namespace

Result<std::string> normalize_hn(std::string_view hn) {
  auto t = node::trim_space(hn);
  // Only ASCII digits, between 1 and 9 of them after trimming. For example "  123 " gives
  // "000000123", and a 10-digit value is refused.
  bool ok = !t.empty() && t.size() <= 9 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!ok) return fail("HN ต้องเป็นตัวเลข ไม่เกิน 9 หลัก");
  return std::string(9 - t.size(), '0') + std::string(t);
}

void sort_studies(std::vector<StudyRecord>& studies) {
  if (studies.size() < 2) return;
  std::stable_sort(studies.begin(), studies.end(), newer);
}

void drop_adjacent_repeats(std::vector<StudyRecord>& studies) {
  // std::unique keeps the first record of each run of equal studyUid; equal records that are not
  // next to each other both stay.
  auto end = std::unique(studies.begin(), studies.end(),
                         [](const StudyRecord& kept, const StudyRecord& next) { return kept.studyUid == next.studyUid; });
  studies.erase(end, studies.end());
}

// The records are taken by value; every string goes through json_string, so quotes and control
// characters are escaped.
std::string write_studies_json(std::vector<StudyRecord> studies) {
  std::string out = "[";
  for (std::size_t i = 0; i < studies.size(); ++i) {
    const auto& s = studies[i];
    if (i) out += ',';
    out += '{';
    member(out, "studyUid", s.studyUid, true);
    member(out, "date", s.date);
    member(out, "time", s.time);
    member(out, "modality", s.modality);
    member(out, "description", s.description);
    member(out, "accession", s.accession);
    member(out, "patientName", s.patientName);
    member(out, "patientSex", s.patientSex);
    member(out, "patientAge", s.patientAge);
    out += '}';
  }
  out += ']';
  return out;
}

std::string write_series_json(SeriesList list) {
  std::string out = "{\"date\":" + json_string(list.date) + ",\"series\":[";
  for (std::size_t i = 0; i < list.series.size(); ++i) {
    const auto& e = list.series[i];
    if (i) out += ',';
    out += "{\"seriesUid\":" + json_string(e.seriesUid) + ",\"sops\":[";
    for (std::size_t k = 0; k < e.sops.size(); ++k) {
      if (k) out += ',';
      out += json_string(e.sops[k]);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

// Moves each field out of the by-value copy instead of copying it into the JSON.
ipc::Json studies_json(std::vector<StudyRecord> studies) {
  auto out = ipc::Json::array();
  for (auto& s : studies) {
    out.push_back({{"studyUid", std::move(s.studyUid)},
                   {"date", std::move(s.date)},
                   {"time", std::move(s.time)},
                   {"modality", std::move(s.modality)},
                   {"description", std::move(s.description)},
                   {"accession", std::move(s.accession)},
                   {"patientName", std::move(s.patientName)},
                   {"patientSex", std::move(s.patientSex)},
                   {"patientAge", std::move(s.patientAge)}});
  }
  return out;
}

ipc::Json series_json(SeriesList list) {
  auto series = ipc::Json::array();
  // Each sops vector becomes a JSON array of strings, in list order.
  for (auto& e : list.series) series.push_back({{"seriesUid", std::move(e.seriesUid)}, {"sops", std::move(e.sops)}});
  return {{"date", std::move(list.date)}, {"series", std::move(series)}};
}

}  // namespace clv::pacs
