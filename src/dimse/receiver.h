// The DICOM receiver: a listener thread on the configured port and one thread
// per accepted association (at most 8 at once) answering C-ECHO and C-STORE.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "dimse/association.h"
#include "dimse/message.h"
#include "ipc/call.h"
#include "app/commands.h"

namespace clv::dimse {

inline constexpr unsigned kMaxConnections = 8;
// Of those, one peer address may hold this many (a PACS answering six parallel
// C-MOVEs opens six), so that one host's idle or reconnecting sockets cannot
// keep every other node out.
inline constexpr unsigned kMaxConnectionsPerPeer = 6;
// A connection that has not completed its association by then is closed: a
// node sends its request as soon as it has connected.
inline constexpr std::chrono::seconds kAssociationSetupTime{5};

// The running receiver's AE title, if one runs.
std::optional<std::string> running_receiver_aet();

// Connections being served now, across every listener the process started.
unsigned live_connections();

// How long a peer may take over one PDU or stay idle, and the budget the
// associations' data sets are buffered in.
struct ReceiverLimits {
  std::chrono::milliseconds window{std::chrono::seconds(60)};
  ReceiveBudget* budget = nullptr;  // none: the process's shared budget
};

// Accepts an association on a connected socket as the receiver with AE title
// `own_aet`; rejections and failures end with the socket closed.
Result<std::unique_ptr<Association>> accept_association(int fd, const std::string& own_aet,
                                                        std::chrono::milliseconds window = std::chrono::seconds(60));

app::CommandResult dimse_listen(ipc::Call& call);
// dimse_listen with other limits than the program's (tests shorten them).
app::CommandResult listen_with_limits(ipc::Call& call, const ReceiverLimits& limits);

}  // namespace clv::dimse
