/*
 * Builds the monthly usage report, picks the stored months that are due, and keeps the list of
 * client ids awaiting deletion. build_usage_report filters each month's counts and errors and
 * blanks a malformed version.
 */
#include "improve/report.h"

#include <algorithm>
#include <array>

#include "improve/counters.h"
#include "improve/errors.h"
#include "online/maker_server.h"

namespace clv::improve {

namespace {

constexpr std::array<std::string_view, 9> kReportedErrorNames = {
    "Error",        "Panic",          "TypeError",         "RangeError",        "SyntaxError",
    "NetworkError", "ReferenceError", "InvalidStateError", "QuotaExceededError"};
constexpr std::size_t kMaxVersionLength = 20;

bool is_version_text(std::string_view v) {
  if (v.empty() || v.size() > kMaxVersionLength) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
  });
}

}  // namespace

bool is_reported_error_key(std::string_view key) {
  auto at = key.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view name = key.substr(0, at);
  // Unknown names are refused here, before the rebuild below would rename them "Error".
  if (std::find(kReportedErrorNames.begin(), kReportedErrorNames.end(), name) == kReportedErrorNames.end()) return false;
  // Rebuilding the key from its own parts keeps only keys in the exact form error_record_key
  // writes; any place it would rewrite makes the comparison fail.
  return error_record_key(name, key.substr(at + 1)) == key;
}

ipc::Json build_usage_report(const std::string& client, const std::string& month, const Month& record) {
  ipc::Json counts = ipc::Json::object(), errors = ipc::Json::object();
  for (const auto& [key, n] : record.counts)
    if (is_counted_key(key)) counts[key] = n;
  for (const auto& [key, n] : record.errors)
    if (is_reported_error_key(key)) errors[key] = n;
  ipc::Json report = ipc::Json::object();
  report["action"] = "usage";
  report["client"] = client;
  report["counts"] = std::move(counts);
  report["errors"] = std::move(errors);
  report["month"] = month;
  report["platform"] = std::string(online::kPlatformText);
  // An empty, over-long or oddly spelled version goes out as "": "1.4.2-beta" is kept, "1.4.2+b1"
  // is not.
  report["version"] = is_version_text(record.version) ? record.version : std::string();
  return report;
}

std::vector<std::string> months_to_send(const Stored& record, const std::string& this_month, std::uint64_t today) {
  std::vector<std::string> due;
  // With the notice first shown on day 100, months become due from day 107.
  if (!consent(record) || today < record.told->at + kDaysBeforeFirstReport) return due;
  for (const auto& [label, month] : record.months)
    if (label < this_month) due.push_back(label);  // the month under way is never due
  return due;
}

bool remember_forget_id(Stored& record, const std::string& client) {
  if (client == record.id) return false;
  if (std::find(record.forget.begin(), record.forget.end(), client) != record.forget.end()) return false;
  record.forget.push_back(client);
  return true;
}

}  // namespace clv::improve
