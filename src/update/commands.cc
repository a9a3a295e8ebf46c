/*
 * Implements the two page commands that look for an update and install it. update_check asks a
 * blocking worker for a newer release, stores the result in the host's shared Pending state under
 * its mutex, and returns a summary of it. update_install takes that stored release out of Pending,
 * so it only works after an update_check that found one. It then downloads and installs the
 * release on a blocking worker, sending progress to the page's channel. Both commands fail when
 * the host does not manage Pending.
 */
#include "update/commands.h"

#include <charconv>

#include "app/state.h"
#include "improve/store.h"
#include "ipc/args.h"
#include "runtime/runtime.h"
#include "update/updater.h"

namespace clv::update {

namespace {

constexpr std::string_view kChannelPrefix = "__CLV_CHANNEL__:";
constexpr std::string_view kNothingPending = "no update to install";

// A call without a host is reported the same way as a host that never managed Pending.
Result<app::Pending*> pending_state(const ipc::Call& call, std::string_view command) {
  auto* pending = call.host ? call.host->states().get<app::Pending>() : nullptr;
  if (!pending)
    return fail(std::string("state not managed for field `pending` on command `") + std::string(command) +
                "`. You must call `.manage()` before using this command");
  return pending;
}

// The page's channel as the bridge writes it: "__CLV_CHANNEL__:{id}".
Result<std::uint64_t> arg_channel(const ipc::Call& call, std::string_view key) {
  auto value = ipc::arg_value(call, key);
  if (!value) return value.error();
  const ipc::Json& v = **value;
  if (!v.is_string()) return ipc::invalid_type(call, key, v, "a string");
  std::string_view text = v.get_ref<const std::string&>();
  std::uint64_t id = 0;
  if (!text.starts_with(kChannelPrefix)) return ipc::invalid_value(call, key, v, "a channel");
  text.remove_prefix(kChannelPrefix.size());
  // from_chars stops at the first non-digit, so the end check rejects text such as "12x". An empty
  // rest, as in the bare prefix, is refused too. "__CLV_CHANNEL__:42" gives 42.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return ipc::invalid_value(call, key, v, "a channel");
  return id;
}

ipc::Json update_info(const app::PendingUpdate& u) {
  ipc::Json info = ipc::Json::object();
  info["version"] = u.version;
  info["current"] = u.current;
  info["notes"] = u.notes;
  // A missing date is sent as null rather than left out, so the page always gets all four keys.
  info["date"] = u.date ? ipc::Json(*u.date) : ipc::Json(nullptr);
  return info;
}

}  // namespace

rt::Task<app::CommandResult> update_check(ipc::Call call) {
  auto pending = pending_state(call, "update_check");
  if (!pending) co_return pending.error();
  UpdateSettings settings = update_settings(call.host->config());
  // The settings are captured by copy, so the worker does not depend on the coroutine's frame
  // while it runs.
  auto work = rt::blocking([settings] { return check_for_update(settings); });
  Result<std::optional<Release>> found = co_await work;
  if (!found) co_return found.error();

  std::optional<app::PendingUpdate> update;
  if (*found) {
    const Release& r = **found;
    update = app::PendingUpdate{r.version, settings.running_version, r.notes, r.date, r.url, r.signature};
  }
  {
    // A check that finds nothing also clears a release stored by an earlier check, so install
    // never acts on an outdated offer.
    std::lock_guard lock((*pending)->mu);
    (*pending)->update = update;
  }
  if (!update) co_return ipc::Json(nullptr);
  co_return update_info(*update);
}

rt::Task<app::CommandResult> update_install(ipc::Call call) {
  auto channel = arg_channel(call, "progress");
  if (!channel) co_return channel.error();
  auto pending = pending_state(call, "update_install");
  if (!pending) co_return pending.error();
  std::optional<app::PendingUpdate> taken;
  {
    std::lock_guard lock((*pending)->mu);
    // Swapping takes the release out and leaves Pending empty. A second install without a new
    // check then fails with kNothingPending, and two overlapping installs cannot both take the
    // same release.
    taken.swap((*pending)->update);
  }
  if (!taken) co_return fail(std::string(kNothingPending));

  UpdateSettings settings = update_settings(call.host->config());
  // The running version is the one recorded when the release was found, not a fresh reading of the
  // config.
  settings.running_version = taken->current;
  Release release{taken->version, taken->notes, taken->date, taken->url, taken->signature};
  // Everything the worker needs is copied out of `call` first, so the lambda captures plain values
  // and the host pointer rather than the call.
  ipc::Host* host = call.host;
  std::string label = call.label.value_or(std::string());
  std::uint64_t id = *channel;

  auto work = rt::blocking([settings, release, host, label, id]() -> Status {
    std::uint64_t done = 0;
    // `done` adds up the piece lengths: pieces of 100 and 50 bytes send done 100 and then 150.
    // `total` is the announced Content-Length, or null.
    OnPiece on_piece = [&](std::size_t piece, std::optional<std::uint64_t> total) {
      done += piece;
      ipc::Json message = ipc::Json::object();
      message["done"] = done;
      message["total"] = total ? ipc::Json(*total) : ipc::Json(nullptr);
      host->send_to_channel(label, id, message);
    };
    auto package = download_release(settings, release, on_piece);
    if (!package) return package.error();
    return install_release(settings, release, *package);
  });
  Status installed = co_await work;
  if (!installed) co_return installed.error();
  // Only an installed update ends the run cleanly here: after a failed one the
  // program goes on, and a crash later must still count as unclean.
  improve::mark_clean_exit();
  co_return ipc::Json(nullptr);
}

}  // namespace clv::update
