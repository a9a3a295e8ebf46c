// The usage-statistics commands that record, show, send and delete: the
// counters and error records of the page, the preview of the reports, the
// monthly sending and the deletion request.
#pragma once

#include <optional>
#include <string>

#include "app/commands.h"
#include "ipc/call.h"

namespace clv::improve {

// Argument `key`: counted when statistics are on; always null.
app::CommandResult improve_count(ipc::Call& call);
// Arguments `name`, `place`: one error record for this month; always null.
app::CommandResult improve_error(ipc::Call& call);
// The reports of every month held, in month order.
app::CommandResult improve_preview(ipc::Call& call);

// Sends the pending deletion requests and then each finished month's report;
// answers the status, or the failure text when the server failed or refused.
rt::Task<app::CommandResult> improve_send(ipc::Call call);
// Switches statistics off, forgets the client id and asks the server to
// delete what it holds; answers the status, or the failure text.
rt::Task<app::CommandResult> improve_forget(ipc::Call call);

// Sends a deletion request for each id awaiting one; an id leaves the list
// only when the server accepts. The first failure's text, or none.
rt::Task<std::optional<std::string>> send_forget_requests();

}  // namespace clv::improve
