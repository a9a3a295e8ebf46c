/*
 * Handles the zip_entry command: checks path, index and optional password in that order, answering
 * with the first argument error, then unpacks the member on a blocking job and answers with its
 * bytes or its failure.
 */
#include "archive/zip_commands.h"

#include "ipc/args.h"
#include "runtime/runtime.h"
#include "archive/zip_reader.h"

namespace clv::archive {

rt::Task<app::CommandResult> zip_entry(ipc::Call call) {
  auto path = ipc::arg_text(call, "path");
  if (!path) co_return path.error();
  auto index = ipc::arg_count(call, "index");
  if (!index) co_return index.error();
  auto password = ipc::arg_optional_text(call, "password");
  if (!password) co_return password.error();
  // A named awaitable: g++ 12 mishandles non-trivial temporaries inside co_await.
  auto job = rt::blocking([p = std::move(*path), i = *index, pw = std::move(*password)]() mutable {
    // With no password given, read_zip_member tries the one remembered for this path.
    return read_zip_member(p, i, std::move(pw));
  });
  auto bytes = co_await job;
  if (!bytes) co_return bytes.error();
  co_return ipc::Answer(std::move(*bytes));
}

}  // namespace clv::archive
