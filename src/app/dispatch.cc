/*
 * Finds a command's route in the table that routes() returns and runs it. A sync route runs inside
 * the caller's frame; an async one runs as a task spawned on the runtime. Both paths catch every
 * exception, record it as a panic and turn it into a failure answer that names the command.
 */
#include "app/dispatch.h"

#include <fmt/format.h>

#include <exception>

#include "improve/panic_hook.h"
#include "runtime/runtime.h"

namespace clv::app {

namespace {

// This is a cheap length filter before the linear search: a name outside 8 to 19 bytes can match
// no route. A route with a shorter or longer name would never be found until these bounds change.
constexpr std::size_t kShortestName = 8;   // quit_app
constexpr std::size_t kLongestName = 19;   // update_start_prompt, dimse_take_received

Failure internal_error(std::string_view command, const char* what) {
  return fail(fmt::format("เกิดข้อผิดพลาดภายในโปรแกรม ({}): {}", command, what));
}

// The task boundary: whatever the command throws becomes its failure text,
// and is recorded as a panic of the back end at the place it was thrown.
rt::Task<void> run_async(AsyncCommand command, ipc::Call call) {
  // The responder and name are copied before the call is moved into the command, because the catch
  // blocks still answer and name the command after that move.
  auto respond = call.respond;
  auto name = call.name;
  try {
    respond.answer(co_await command(std::move(call)));
  } catch (const std::exception& e) {
    improve::record_thrown_panic(e);
    respond.answer(internal_error(name, e.what()));
  } catch (...) {
    improve::record_panic();
    respond.answer(internal_error(name, "unknown exception"));
  }
}

void run_sync(SyncCommand command, ipc::Call& call) {
  try {
    call.respond.answer(command(call));
  } catch (const std::exception& e) {
    improve::record_thrown_panic(e);
    call.respond.answer(internal_error(call.name, e.what()));
  } catch (...) {
    improve::record_panic();
    call.respond.answer(internal_error(call.name, "unknown exception"));
  }
}

}  // namespace

const Route* find_route(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& route : routes()) {
    if (route.name.size() == name.size() && route.name == name) return &route;
  }
  return nullptr;
}

void run_route(const Route& route, ipc::Call& call) {
  if (route.sync) {
    run_sync(route.sync, call);
  } else {
    rt::spawn(run_async(route.async, std::move(call)));
  }
}

bool dispatch_ipc_command(ipc::Call& call) {
  const Route* route = find_route(call.name);
  if (!route) return false;
  run_route(*route, call);
  return true;
}

}  // namespace clv::app
