/*
 * Handlers for the archive commands: each reads its arguments and then the calling window's label,
 * returning the first error as the command's result. Opening and taking an entry run the archive
 * work through `rt::blocking` and await it, so the coroutine is not blocked by the reading;
 * closing runs inline because it only drops state. Every job is keyed by the window label together
 * with the path.
 */
#include "archive/commands.h"

#include "ipc/args.h"
#include "archive/store.h"
#include "runtime/runtime.h"

namespace clv::archive {

rt::Task<app::CommandResult> archive_open(ipc::Call call) {
  auto path = ipc::arg_text(call, "path");
  if (!path) co_return path.error();
  auto password = ipc::arg_optional_text(call, "password");
  if (!password) co_return password.error();
  auto listed = ipc::arg_count(call, "listed");
  if (!listed) co_return listed.error();
  auto label = ipc::calling_window_label(call);
  if (!label) co_return label.error();
  // A named awaitable: g++ 12 mishandles non-trivial temporaries inside co_await.
  auto job = rt::blocking([l = std::move(*label), p = std::move(*path), pw = std::move(*password), n = *listed] {
    return open_archive_job(l, p, pw, n);
  });
  auto answer = co_await job;
  if (!answer) co_return answer.error();
  co_return ipc::Answer(std::move(*answer));
}

rt::Task<app::CommandResult> archive_entry(ipc::Call call) {
  auto path = ipc::arg_text(call, "path");
  if (!path) co_return path.error();
  auto index = ipc::arg_count(call, "index");
  if (!index) co_return index.error();
  auto label = ipc::calling_window_label(call);
  if (!label) co_return label.error();
  auto job = rt::blocking([l = std::move(*label), p = std::move(*path), i = *index] {
    return take_archive_entry(l, p, i);
  });
  // The entry's bytes are handed on as the answer; what `take_archive_entry` does with the entry
  // afterwards is up to it.
  auto bytes = co_await job;
  if (!bytes) co_return bytes.error();
  co_return ipc::Answer(std::move(*bytes));
}

app::CommandResult archive_close(ipc::Call& call) {
  auto path = ipc::arg_text(call, "path");
  if (!path) return path.error();
  auto label = ipc::calling_window_label(call);
  if (!label) return label.error();
  close_archive(*label, *path);
  // Closing always answers null once the arguments are valid.
  return ipc::Answer(ipc::Json(nullptr));
}

}  // namespace clv::archive
