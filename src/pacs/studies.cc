/*
 * Reads a patient's study list from a stored-query answer, one record per row. Time, name, sex and
 * age come only from fixed columns (14, 4, 8 and 11) when those columns hold a value of the right
 * shape. Modality and description try their fixed column first and otherwise scan the row by
 * shape. UID, date and accession are always found by scanning. studies_from_rows drops rows
 * without a study UID, sorts newest first and removes adjacent repeats. gateway_studies normalizes
 * the hospital number before posting studies_form.
 */
#include "pacs/studies.h"

#include <algorithm>
#include <array>

#include "ipc/args.h"
#include "node/node_args.h"
#include "pacs/commands.h"

namespace clv::pacs {

namespace {

using node::trim_space;

// Matched exactly and case-sensitively; fields in the scan are compared untrimmed.
constexpr std::array<std::string_view, 18> kModalities = {"BMD", "CR", "CT", "MR", "US", "DX", "MG", "NM", "XA",
                                                          "RF",  "PT", "DR", "OT", "SC", "XC", "ES", "PX", "IO"};
constexpr std::string_view kDicomRoot = "1.2.840.10008.";

bool is_modality(std::string_view s) { return std::find(kModalities.begin(), kModalities.end(), s) != kModalities.end(); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

bool is_study_date(std::string_view s) {
  return s.size() == 8 && all_digits(s) && (s.starts_with("19") || s.starts_with("20"));
}

// Needs 3 or more characters, at least one ASCII letter, and no '^', '_' or digit. "BMD" is
// excluded because it is also in kModalities. For example "CHEST PA" passes, "CT" is too short and
// "HEAD^BRAIN" fails.
bool is_description_candidate(std::string_view s) {
  if (s.size() < 3 || s == "BMD") return false;
  bool letter = false;
  for (char c : s) {
    if (c == '^' || c == '_' || is_digit(c)) return false;
    letter = letter || is_letter(c);
  }
  return letter;
}

// Needs 6 or more characters, only ASCII letters and digits, and both kinds present. For example
// "AB1234" passes and "123456" does not.
bool is_accession(std::string_view s) {
  if (s.size() < 6) return false;
  bool digit = false, letter = false;
  for (char c : s) {
    if (is_digit(c)) {
      digit = true;
    } else if (is_letter(c)) {
      letter = true;
    } else {
      return false;
    }
  }
  return digit && letter;
}

}  // namespace

std::string studies_form(std::string_view hn9) {
  // hn9 comes from normalize_hn, so only nine digits are pasted into the quoted clause.
  std::string where = " AND (PatientInfo.Patient_ID='" + std::string(hn9) + "')";
  return "MfcISAPICommand=sqlminus&file=SelectStudy26.sql&where=" + form_encode(where);
}

bool is_study_uid_candidate(std::string_view v) {
  if (!node::is_valid_uid(v) || std::count(v.begin(), v.end(), '.') < 4) return false;
  // A UID under the DICOM root counts only when some later component reaches 6 characters. Every
  // other valid UID with 5 or more components counts.
  if (v.size() >= kDicomRoot.size() && v.starts_with(kDicomRoot)) {
    std::string_view rest = v.substr(kDicomRoot.size());
    std::size_t longest = 0, run = 0;
    for (char c : rest) {
      run = c == '.' ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    return longest >= 6;
  }
  return true;
}

std::optional<StudyRecord> study_from_row(const TextRow& f) {
  const std::size_t n = f.size();
  StudyRecord r;
  std::optional<std::string_view> uid;
  // The longest candidate wins; with >=, a tie goes to the later field.
  for (auto field : f)
    if ((!uid || field.size() >= uid->size()) && is_study_uid_candidate(field)) uid = field;
  if (!uid) return std::nullopt;
  r.studyUid = *uid;

  for (const auto& field : f)
    if (is_study_date(field) && field > r.date) r.date = field;

  if (n >= 15) {
    auto t = trim_space(f[14]);
    // A time such as "093015.000" passes: 4 or more characters, only digits and dots.
    if (t.size() >= 4 && std::all_of(t.begin(), t.end(), [](char c) { return is_digit(c) || c == '.'; })) r.time = t;
  }

  // The fixed column is trimmed before matching, but the fallback scan matches fields as they
  // stand.
  bool fixed_modality = n >= 28 && is_modality(trim_space(f[27]));
  if (fixed_modality) {
    r.modality = trim_space(f[27]);
  } else {
    for (const auto& field : f) {
      if (is_modality(field)) {
        r.modality = field;
        break;
      }
    }
  }

  std::string_view d28 = n >= 29 ? trim_space(f[28]) : std::string_view();
  // Column 28 is used only when the modality came from column 27 and column 28 is non-empty and
  // not a UID. Otherwise the longest candidate wins, skipping column 4, the name column. Ties go
  // to the later field, and the kept value is trimmed.
  if (fixed_modality && n >= 29 && !d28.empty() && !node::is_valid_uid(d28)) {
    r.description = d28;
  } else {
    std::string_view best;
    bool found = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == 4 || !is_description_candidate(f[i])) continue;
      auto value = trim_space(f[i]);
      if (!found || value.size() >= best.size()) {
        best = value;
        found = true;
      }
    }
    r.description = best;
  }

  for (const auto& field : f) {
    if (is_accession(field)) {
      r.accession = field;
      break;
    }
  }

  if (n >= 5) {
    auto t = trim_space(f[4]);
    // Needs at least two characters by node::count_chars and no digit. The '^' separators become
    // spaces, so "SMITH^JOHN" becomes "SMITH JOHN".
    if (node::count_chars(t) >= 2 && std::none_of(t.begin(), t.end(), is_digit)) {
      std::string name(t);
      std::replace(name.begin(), name.end(), '^', ' ');
      r.patientName = trim_space(name);
    }
  }
  if (n >= 9) {
    auto t = trim_space(f[8]);
    if (t == "F" || t == "M" || t == "O") r.patientSex = t;
  }
  if (n >= 12) {
    auto t = trim_space(f[11]);
    // Accepts an age such as "045Y": three digits and a unit letter. The size check makes t[3]
    // safe.
    if (t.size() == 4 && all_digits(t.substr(0, 3)) && std::string_view("DWMY").find(t[3]) != std::string_view::npos)
      r.patientAge = t;
  }
  return r;
}

std::vector<StudyRecord> studies_from_rows(const std::vector<TextRow>& rows) {
  std::vector<StudyRecord> studies;
  for (const auto& row : rows)
    if (auto r = study_from_row(row)) studies.push_back(std::move(*r));
  // drop_adjacent_repeats only catches repeats the sort leaves next to each other, so it must run
  // after sorting.
  sort_studies(studies);
  drop_adjacent_repeats(studies);
  return studies;
}

rt::Task<Result<std::vector<StudyRecord>>> gateway_studies(std::string gateway, std::string hn) {
  auto hn9 = normalize_hn(hn);  // before anything is sent, even to a missing gateway
  if (!hn9) co_return hn9.error();
  auto answer = co_await gateway_post(std::move(gateway), studies_form(*hn9), kStudiesLimit);
  if (!answer) co_return answer.error();
  // The rows may take as much again as the answer may.
  auto text = gateway_rows_text(answer->span(), kStudiesLimit);
  if (!text) co_return text.error();
  co_return studies_from_rows(text->rows);
}

rt::Task<app::CommandResult> pacs_studies(ipc::Call call) {
  auto gateway = ipc::arg_text(call, "gateway");
  if (!gateway) co_return gateway.error();
  auto hn = ipc::arg_text(call, "hn");
  if (!hn) co_return hn.error();
  auto studies = co_await gateway_studies(std::move(*gateway), std::move(*hn));
  if (!studies) co_return studies.error();
  co_return ipc::Answer(studies_json(std::move(*studies)));
}

}  // namespace clv::pacs
