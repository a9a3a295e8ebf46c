// The DICOM client: associations to a node, verification, study and series
// queries and sending one object (retrieval is in retrieval.h). Every
// function here blocks and runs on one blocking worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include "dimse/association.h"
#include "dimse/find_answers.h"
#include "ipc/bytes.h"
#include "ipc/call.h"
#include "node/node_args.h"
#include "dimse/retrieval.h"

namespace clv::dimse {

using std::chrono::seconds;

// What opening tries again. A node refusing an association as busy (its
// limit of associations reached) takes it once one of its others has ended:
// tried again for kBusyRetryWindow, unless `busy` is false (a second series
// association is only wanted while the node takes it at once). A refused or
// failed connection is tried again for `unreached` (0: not at all): a node of
// one association at a time listens again only a moment after one has ended.
struct ConnectPatience {
  bool busy = true;
  std::chrono::milliseconds unreached{0};
};
inline constexpr std::chrono::seconds kBusyRetryWindow{10};
inline constexpr std::chrono::milliseconds kBusyRetryEvery{250};
inline constexpr std::chrono::milliseconds kUnreachedRetryEvery{50};

// Opens an association to the node; the failure is the user's text, or
// `no_context_text` (when given) for a node that took none of the contexts.
Result<std::unique_ptr<Association>> connect_node(const node::ValidNode& node, std::vector<ProposedContext> contexts,
                                                  std::vector<RoleSelection> roles, seconds read_timeout,
                                                  std::string_view no_context_text = {}, ConnectPatience patience = {});
Result<std::unique_ptr<Association>> open_find_association(const node::ValidNode& node);

// Releases (the result ignored) and closes.
void release_and_close(Association& assoc);

Status echo_node(const node::ValidNode& node);

// One C-FIND exchange: the answers in arrival order, each keeping the texts
// of the keys it was asked for (find_answers.h), their bytes taken from
// `budget`, which the queries of one command share.
Result<std::vector<FindAnswer>> run_find(Association& assoc, std::uint16_t message_id, const std::string& level,
                                         const std::vector<QueryKey>& keys, AnswerBudget& budget);
Result<std::vector<FindAnswer>> run_find(Association& assoc, std::uint16_t message_id, const std::string& level,
                                         const std::vector<QueryKey>& keys);

Status store_file_to_node(const node::ValidNode& node, const Bytes& file);

}  // namespace clv::dimse
