#include "improve/sending.h"

#include <mutex>
#include <set>

#include "improve/calendar.h"
#include "improve/counters.h"
#include "improve/errors.h"
#include "improve/report.h"
#include "improve/status.h"
#include "improve/store.h"
#include "ipc/args.h"
#include "online/maker_server.h"

namespace clv::improve {

namespace {

constexpr std::string_view kRefusedText = "server ไม่รับข้อมูลนี้";

// The months whose report is on its way now. The store's lock is released
// while a report travels, so without this two sends at once (two windows, a
// retry) could both send one month.
class MonthsInFlight {
 public:
  bool claim(const std::string& month) {
    std::lock_guard lock(mu_);
    return months_.insert(month).second;
  }
  void release(const std::string& month) {
    std::lock_guard lock(mu_);
    months_.erase(month);
  }

 private:
  std::mutex mu_;
  std::set<std::string> months_;
};

MonthsInFlight& months_in_flight() {
  static MonthsInFlight* in_flight = new MonthsInFlight;  // never destroyed: tasks may outlive exit
  return *in_flight;
}

class MonthClaim {
 public:
  explicit MonthClaim(std::string month) : month_(std::move(month)), held_(months_in_flight().claim(month_)) {}
  ~MonthClaim() {
    if (held_) months_in_flight().release(month_);
  }
  MonthClaim(const MonthClaim&) = delete;
  MonthClaim& operator=(const MonthClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::string month_;
  bool held_;
};

std::string failure_text(const online::MakerPostResult& outcome) {
  if (auto* failed = std::get_if<online::PostFailed>(&outcome)) return failed->text;
  return std::string(kRefusedText);
}

ipc::Json deletion_request(const std::string& client) {
  ipc::Json body = ipc::Json::object();
  body["action"] = "forget";
  body["client"] = client;
  return body;
}

// What one report needs, read under the lock; none when sending must stop.
std::optional<std::pair<ipc::Json, std::string>> prepare_report(StatsStore& store, const std::string& label) {
  std::lock_guard lock(store.mu);
  Stored& r = store.record;
  auto month = r.months.find(label);
  if (month == r.months.end() || !consent(r) || r.id.empty()) return std::nullopt;
  ipc::Json report = build_usage_report(r.id, label, month->second);
  r.tried = true;
  (void)save_stats(store);
  return std::make_pair(std::move(report), r.id);
}

}  // namespace

app::CommandResult improve_count(ipc::Call& call) {
  auto key = ipc::arg_text(call, "key");
  if (!key) return key.error();
  count_usage(*key);
  return ipc::Json(nullptr);
}

app::CommandResult improve_error(ipc::Call& call) {
  auto name = ipc::arg_text(call, "name");
  if (!name) return name.error();
  auto place = ipc::arg_text(call, "place");
  if (!place) return place.error();
  if (StatsStore* store = stats_store()) {
    std::string month = today_labels().month;
    std::lock_guard lock(store->mu);
    if (record_error_once(store->record, error_record_key(*name, *place), month, store->app_version)) {
      store->dirty = true;
      save_stats_if_due(*store);
    }
  }
  return ipc::Json(nullptr);
}

app::CommandResult improve_preview(ipc::Call&) {
  ipc::Json reports = ipc::Json::array();
  if (StatsStore* store = stats_store()) {
    std::lock_guard lock(store->mu);
    for (const auto& [label, month] : store->record.months)
      reports.push_back(build_usage_report(store->record.id, label, month));
  }
  return reports;
}

rt::Task<std::optional<std::string>> send_forget_requests() {
  StatsStore* store = stats_store();
  if (!store) co_return std::nullopt;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(store->mu);
    ids = store->record.forget;
  }
  std::optional<std::string> failure;
  for (const auto& client : ids) {
    online::MakerPostResult outcome = co_await online::post_to_maker_server(deletion_request(client));
    if (std::holds_alternative<online::PostFailed>(outcome)) {
      failure = failure_text(outcome);
      break;  // this id and the later ones wait for the next attempt
    }
    if (std::holds_alternative<online::Refused>(outcome)) {
      // Not deleted: the id stays listed (the page keeps showing a deletion
      // under way) and goes again next time.
      if (!failure) failure = failure_text(outcome);
      continue;
    }
    std::lock_guard lock(store->mu);
    std::erase(store->record.forget, client);
    (void)save_stats(*store);
  }
  co_return failure;
}

rt::Task<app::CommandResult> improve_send(ipc::Call call) {
  StatsStore* store = stats_store();
  if (store) {
    std::lock_guard lock(store->mu);
    if (store->dirty) (void)save_stats(*store);
  }
  Labels today = today_labels();
  std::uint64_t day = today_day_number();
  std::optional<std::string> failure = co_await send_forget_requests();

  std::vector<std::string> due;
  if (store) {
    std::lock_guard lock(store->mu);
    due = months_to_send(store->record, today.month, day);
  }
  for (const auto& label : due) {
    MonthClaim claim(label);
    if (!claim.held()) break;  // another send has this month on its way
    auto prepared = prepare_report(*store, label);
    if (!prepared) break;
    auto& [report, used_id] = *prepared;
    online::MakerPostResult outcome = co_await online::post_to_maker_server(report);
    if (std::holds_alternative<online::PostFailed>(outcome)) {
      std::lock_guard lock(store->mu);
      if (remember_forget_id(store->record, used_id)) (void)save_stats(*store);
      if (!failure) failure = failure_text(outcome);
      break;  // the month stays for a later attempt
    }
    bool id_changed = false;
    {
      std::lock_guard lock(store->mu);
      Stored& r = store->record;
      if (r.id != used_id) {
        remember_forget_id(r, used_id);
        id_changed = true;
      } else {
        r.months.erase(label);
        if (std::holds_alternative<online::Accepted>(outcome) && (!r.sent || *r.sent < label)) r.sent = label;
      }
      (void)save_stats(*store);
    }
    if (std::holds_alternative<online::Refused>(outcome) && !failure) failure = failure_text(outcome);
    if (id_changed) {
      // The user asked for deletion while this report travelled: delete it too.
      auto forget_failure = co_await send_forget_requests();
      if (!failure) failure = forget_failure;
      break;
    }
  }
  ipc::Json status = emit_stats_status(*call.host);
  if (failure) co_return fail(*failure);
  co_return status;
}

rt::Task<app::CommandResult> improve_forget(ipc::Call call) {
  StatsStore* store = stats_store();
  bool saved = true;
  if (store) {
    std::lock_guard lock(store->mu);
    Stored& r = store->record;
    unblock_saving(*store);
    record_answer(r, false, today_labels().day, 0);
    if (!r.id.empty() && r.tried) r.forget.push_back(r.id);
    r.id.clear();
    r.sent.reset();
    r.tried = false;
    saved = save_stats(*store);
  }
  emit_stats_status(*call.host);
  // A deletion request that cannot go out now stays listed and goes with the
  // next send; the status's `deleting` tells the user, so it is no failure.
  (void)co_await send_forget_requests();
  if (!saved) {
    std::lock_guard lock(store->mu);
    saved = !store->dirty || save_stats(*store);
  }
  ipc::Json status = emit_stats_status(*call.host);
  if (!saved) co_return fail(std::string(kSaveFailedText));
  co_return status;
}

}  // namespace clv::improve
