/*
 * Answers the studies and series commands with C-FIND queries against a validated node.
 * dimse_studies and dimse_series check the call's arguments and the data dictionary, then run
 * query_studies or query_series through rt::blocking. Each query opens one association, issues its
 * finds with rising message IDs under one shared AnswerBudget, and releases the association once
 * they succeed. It then turns the answers into StudyRecord or SeriesList values, dropping invalid
 * or repeated UIDs. Series and instances are ordered by their number text through order_number,
 * with numbers that cannot be read placed last.
 */
#include "dimse/query.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "dimse/dataset.h"
#include "dimse/message.h"
#include "ipc/args.h"
#include "node/node_args.h"
#include "runtime/runtime.h"

namespace clv::dimse {

// Reads an optional sign and decimal digits as a sort key. Empty text, a lone sign, any other
// character (spaces included) or a value outside int64 gives the largest int64, so such entries
// sort after numbered ones. Example: "12" gives 12, "-3" gives -3, "1a" gives the maximum.
std::int64_t order_number(std::string_view t) {
  constexpr auto kLast = std::numeric_limits<std::int64_t>::max();
  std::size_t i = 0;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return kLast;
  // Accumulate negatively so that the minimum value is representable.
  std::int64_t v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') return kLast;
    int d = c - '0';
    // Tests before multiplying whether v * 10 - d would fall below the minimum; if so, the text
    // overflows.
    if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) return kLast;
    v = v * 10 - d;
  }
  if (neg) return v;
  // The minimum has no positive counterpart in int64, so an unsigned or plus-signed text of that
  // magnitude is treated as unreadable.
  if (v == std::numeric_limits<std::int64_t>::min()) return kLast;
  return -v;
}

std::vector<QueryKey> study_keys(const std::string& hn) {
  return {{0x0010, 0x0020, "LO", hn, true}, {0x0020, 0x000D, "UI", ""}, {0x0008, 0x0020, "DA", ""},
          {0x0008, 0x0030, "TM", ""},       {0x0008, 0x1030, "LO", ""}, {0x0008, 0x0061, "CS", ""},
          {0x0008, 0x0050, "SH", ""},       {0x0010, 0x0010, "PN", ""}, {0x0010, 0x0040, "CS", ""},
          {0x0010, 0x1010, "AS", ""}};
}

// Reads a data set through the same key list, with an empty patient ID.
std::optional<pacs::StudyRecord> study_from_dataset(DcmDataset& a) { return study_from_answer(FindAnswer(a, study_keys(""))); }

std::optional<pacs::StudyRecord> study_from_answer(const FindAnswer& a) {
  pacs::StudyRecord r;
  r.studyUid = a.text(0x0020, 0x000D);
  // An answer without a valid study UID yields no record, and callers skip it.
  if (!node::is_valid_uid(r.studyUid)) return std::nullopt;
  r.date = a.text(0x0008, 0x0020);
  r.time = a.text(0x0008, 0x0030);
  r.description = a.text(0x0008, 0x1030);
  r.accession = a.text(0x0008, 0x0050);
  r.patientSex = a.text(0x0010, 0x0040);
  r.patientAge = a.text(0x0010, 0x1010);
  std::string mods = a.text(0x0008, 0x0061);
  std::vector<std::string> parts, kept;
  std::size_t start = 0;
  // Splits the modalities on backslash; an empty field gives one empty part and so an empty
  // modality.
  for (;;) {
    auto bs = mods.find('\\', start);
    parts.push_back(mods.substr(start, bs == std::string::npos ? std::string::npos : bs - start));
    if (bs == std::string::npos) break;
    start = bs + 1;
  }
  // SR, PR, KO, OT and DOC are dropped unless nothing else is left; example: "CT\SR" gives "CT",
  // "SR\PR" gives "SR/PR".
  for (const auto& p : parts)
    if (p != "SR" && p != "PR" && p != "KO" && p != "OT" && p != "DOC") kept.push_back(p);
  if (kept.empty()) kept = parts;
  for (std::size_t i = 0; i < kept.size(); ++i) r.modality += (i ? "/" : "") + kept[i];
  std::string name = a.text(0x0010, 0x0010);
  // Carets between name components become spaces before the edges are trimmed.
  std::replace(name.begin(), name.end(), '^', ' ');
  r.patientName = std::string(node::trim_space(name));
  return r;
}

Result<std::vector<pacs::StudyRecord>> query_studies(const node::ValidNode& node, const std::string& hn9,
                                                     const std::string& unpadded) {
  auto assoc = open_find_association(node);
  if (!assoc) return assoc.error();
  auto& a = **assoc;
  // Removes leading zeros; an all-zero ID becomes empty, the same way dimse_studies derives
  // unpadded.
  auto strip_zeros = [](std::string s) {
    s.erase(0, s.find_first_not_of('0') == std::string::npos ? s.size() : s.find_first_not_of('0'));
    return s;
  };
  std::vector<FindAnswer> passed;
  AnswerBudget budget;
  auto query = [&](const std::string& hn, std::uint16_t id) -> Status {
    auto answers = run_find(a, id, "STUDY", study_keys(hn), budget);
    if (!answers) return answers.error();
    for (auto& ans : *answers) {
      const std::string& pid = ans.text(0x0010, 0x0020);
      // Keeps answers with no patient ID or one equal to unpadded once its leading zeros go, so
      // "0001234" and "1234" both match "1234".
      if (pid.empty() || strip_zeros(pid) == unpadded) passed.push_back(std::move(ans));
    }
    return done();
  };
  if (auto s = query(hn9, 1); !s) return s.error();
  // The second query, message ID 2, runs only when the first kept nothing and the unpadded ID is a
  // different non-empty text; both share one budget.
  if (passed.empty() && !unpadded.empty() && unpadded != hn9)
    if (auto s = query(unpadded, 2); !s) return s.error();
  release_and_close(a);
  std::vector<pacs::StudyRecord> out;
  std::unordered_set<std::string> seen;
  for (auto& ans : passed) {
    auto r = study_from_answer(ans);
    // Repeated study UIDs keep the first answer.
    if (!r || !seen.insert(r->studyUid).second) continue;
    out.push_back(std::move(*r));
  }
  if (out.size() >= 2) pacs::sort_studies(out);
  return out;
}

namespace {

struct NumberedUid {
  std::int64_t number;
  std::string uid;
};

// Ties on number fall back to UID, so unnumbered entries, which all share the maximum key, end the
// list in UID order.
void sort_numbered(std::vector<NumberedUid>& v) {
  std::stable_sort(v.begin(), v.end(), [](const NumberedUid& a, const NumberedUid& b) {
    if (a.number != b.number) return a.number < b.number;
    return a.uid < b.uid;
  });
}

}  // namespace

Result<pacs::SeriesList> query_series(const node::ValidNode& node, const std::string& study_uid) {
  auto assoc = open_find_association(node);
  if (!assoc) return assoc.error();
  auto& a = **assoc;
  // Every answer of the command counts against one budget: a study of many
  // series holds what all its lists hold.
  AnswerBudget budget;
  auto series = run_find(a, 1, "SERIES",
                         {{0x0020, 0x000D, "UI", study_uid},
                          {0x0020, 0x000E, "UI", ""},
                          {0x0020, 0x0011, "IS", ""},
                          {0x0008, 0x0060, "CS", ""}},
                         budget);
  if (!series) return series.error();
  std::vector<NumberedUid> list;
  std::unordered_set<std::string> seen;
  for (auto& ans : *series) {
    const std::string& uid = ans.text(0x0020, 0x000E);
    if (!node::is_valid_uid(uid) || !seen.insert(uid).second) continue;
    list.push_back({order_number(ans.text(0x0020, 0x0011)), uid});
  }
  sort_numbered(list);
  pacs::SeriesList out;
  for (std::size_t k = 0; k < list.size(); ++k) {
    // Message IDs continue from 2, one per series in sorted order, on the same association.
    auto images = run_find(a, static_cast<std::uint16_t>(k + 2), "IMAGE",
                           {{0x0020, 0x000D, "UI", study_uid},
                            {0x0020, 0x000E, "UI", list[k].uid},
                            {0x0008, 0x0018, "UI", ""},
                            {0x0020, 0x0013, "IS", ""}},
                           budget);
    if (!images) return images.error();
    std::vector<NumberedUid> sops;
    std::unordered_set<std::string> seen_sops;
    for (auto& ans : *images) {
      const std::string& uid = ans.text(0x0008, 0x0018);
      if (!node::is_valid_uid(uid) || !seen_sops.insert(uid).second) continue;
      sops.push_back({order_number(ans.text(0x0020, 0x0013)), uid});
    }
    sort_numbered(sops);
    // A series with no valid instance UID is left out of the result.
    if (sops.empty()) continue;
    pacs::SeriesEntry entry;
    entry.seriesUid = list[k].uid;
    for (auto& s : sops) entry.sops.push_back(std::move(s.uid));
    out.series.push_back(std::move(entry));
  }
  release_and_close(a);
  return out;
}

rt::Task<app::CommandResult> dimse_studies(ipc::Call call) {
  auto args = node::read_node_arg(call);
  if (!args) co_return args.error();
  auto hn = ipc::arg_text(call, "hn");
  if (!hn) co_return hn.error();
  auto node = node::validate_node(std::move(*args));
  if (!node) co_return node.error();
  auto hn9 = pacs::normalize_hn(*hn);
  if (!hn9) co_return hn9.error();
  // Every argument and the dictionary are checked before any network work starts.
  if (auto d = check_dictionary(); !d) co_return d.error();
  // find_first_not_of gives npos for an all-zero ID, and min clamps it to the size, leaving an
  // empty string.
  std::string unpadded = hn9->substr(std::min(hn9->find_first_not_of('0'), hn9->size()));
  // The lambda owns moved copies of the node and both IDs, so the blocking work never refers to
  // the coroutine's locals.
  auto studies = co_await rt::blocking(
      [n = std::move(*node), h = *hn9, u = std::move(unpadded)] { return query_studies(n, h, u); });
  if (!studies) co_return studies.error();
  co_return ipc::Answer(pacs::studies_json(std::move(*studies)));
}

rt::Task<app::CommandResult> dimse_series(ipc::Call call) {
  auto args = node::read_node_arg(call);
  if (!args) co_return args.error();
  auto study = ipc::arg_text(call, "studyUid");
  if (!study) co_return study.error();
  auto node = node::validate_node(std::move(*args));
  if (!node) co_return node.error();
  if (!node::is_valid_uid(*study)) co_return fail(node::bad_uid_text(*study));
  if (auto d = check_dictionary(); !d) co_return d.error();
  auto list = co_await rt::blocking([n = std::move(*node), s = *study] { return query_series(n, s); });
  if (!list) co_return list.error();
  co_return ipc::Answer(pacs::series_json(std::move(*list)));
}

}  // namespace clv::dimse
