/*
 * Builds the usage-statistics status object from a copy of the stored record, and runs the consent
 * commands that change that record: the notice being shown, and the user's answer on or off. Each
 * changing command takes the store's mutex, edits the record, saves it, then emits the new status
 * to every window through the host and returns it. Without a published store, every command still
 * emits a fixed status that does not ask, is off and has nothing deletable.
 */
#include "improve/status.h"

#include <sys/random.h>

#include <mutex>

#include "improve/calendar.h"
#include "improve/store.h"
#include "ipc/args.h"
#include "online/maker_server.h"

namespace clv::improve {

namespace {

constexpr std::size_t kClientIdBytes = 16;

bool notice_shown(const Stored& r) { return r.told && r.told->notice == kNoticeVersion; }
bool answered_off(const Stored& r) { return r.answer && !r.answer->on; }

}  // namespace

ipc::Json stats_status_of(const Stored& r, const std::string& version) {
  ipc::Json s = ipc::Json::object();
  // An off answer counts for any notice version, but an on answer counts only when given to the
  // current notice, so an on answer to an older notice makes the page ask again.
  s["answered"] = r.answer && (!r.answer->on || r.answer->notice == kNoticeVersion);
  // No answer at all with the current notice shown counts as on; only an explicit off answer turns
  // it off.
  s["on"] = notice_shown(r) && !answered_off(r);
  s["chosen"] = r.answer.has_value();
  // The answer's day wins over the notice's day; null when neither is recorded.
  s["day"] = r.answer ? ipc::Json(r.answer->day) : r.told ? ipc::Json(r.told->day) : ipc::Json(nullptr);
  s["sent"] = r.sent ? ipc::Json(*r.sent) : ipc::Json(nullptr);
  s["deletable"] = !r.id.empty() && (r.tried || r.sent.has_value());
  s["deleting"] = !r.forget.empty();
  s["ask"] = true;
  s["version"] = version;
  s["platform"] = std::string(online::kPlatformText);
  return s;
}

ipc::Json build_stats_status() {
  StatsStore* store = stats_store();
  if (!store) {
    ipc::Json s = ipc::Json::object();
    s["answered"] = true;
    s["on"] = false;
    s["chosen"] = false;
    s["day"] = nullptr;
    s["sent"] = nullptr;
    s["deletable"] = false;
    s["deleting"] = false;
    s["ask"] = false;
    s["version"] = "";
    s["platform"] = std::string(online::kPlatformText);
    return s;
  }
  // The record is copied under the lock so that the JSON is built after the lock is released.
  Stored copy;
  std::string version;
  {
    std::lock_guard lock(store->mu);
    copy = store->record;
    version = store->app_version;
  }
  return stats_status_of(copy, version);
}

ipc::Json emit_stats_status(ipc::Host& host) {
  ipc::Json status = build_stats_status();
  host.emit(std::string(kStatusEvent), status);
  return status;
}

std::string new_client_id() {
  unsigned char bytes[kClientIdBytes];
  std::size_t got = 0;
  // getrandom may fill fewer bytes than asked, so the loop continues from where it stopped and
  // retries on EINTR; any other error gives an empty id.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // Each byte gives two digits, high half first: 0xa7 becomes "a7", so 16 bytes give 32
  // characters.
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

void record_told(Stored& r, const std::string& day, std::uint64_t day_number) {
  // The notice entry is rewritten only when the shown version differs from the current one. An
  // empty id from a failed random source is tried again on the next call.
  if (!notice_shown(r)) r.told = Told{std::string(kNoticeVersion), day, day_number};
  if (answered_off(r) || !r.id.empty()) return;
  r.id = new_client_id();
}

void record_answer(Stored& r, bool on, const std::string& day, std::uint64_t day_number) {
  r.answer = Answer{on, std::string(kNoticeVersion), day};
  if (on) {
    record_told(r, day, day_number);
  } else {
    // An off answer drops every month but keeps the client id and the notice entry.
    r.months.clear();
  }
}

app::CommandResult improve_status(ipc::Call&) { return build_stats_status(); }

app::CommandResult improve_told(ipc::Call& call) {
  if (StatsStore* store = stats_store()) {
    std::lock_guard lock(store->mu);
    Labels today = today_labels();
    record_told(store->record, today.day, today_day_number());
    (void)save_stats(*store);  // a failure here only costs the record being written later
  }
  return emit_stats_status(*call.host);
}

app::CommandResult improve_set(ipc::Call& call) {
  auto on = ipc::arg_bool(call, "on");
  if (!on) return on.error();
  bool saved = true;
  if (StatsStore* store = stats_store()) {
    std::lock_guard lock(store->mu);
    Labels today = today_labels();
    // Unblocked before recording, so that this answer's save replaces a damaged file instead of
    // being skipped.
    unblock_saving(*store);
    record_answer(store->record, *on, today.day, today_day_number());
    saved = save_stats(*store);
  }
  // Emitted even when saving failed, because the change holds in memory until exit; the failure
  // text is answered after the status has gone out.
  ipc::Json status = emit_stats_status(*call.host);
  if (!saved) return fail(std::string(kSaveFailedText));
  return status;
}

}  // namespace clv::improve
