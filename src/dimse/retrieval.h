// Image retrieval by C-MOVE into the receiver and by C-GET: one image per
// command, one retrieval of a SOP Instance UID at a time in the process, and
// the exchanges on an open association that the series fetch shares between
// the images of a series.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include "dimse/association.h"
#include "dimse/message.h"
#include "ipc/bytes.h"
#include "ipc/call.h"
#include "node/node_args.h"

namespace clv::dimse {

struct RetrieveRequest {
  ipc::Host* host = nullptr;
  node::ValidNode node;
  std::string study_uid, series_uid, sop_uid;
  std::string label;
  std::uint32_t set = 0;
};

Result<Bytes> retrieve_image(const RetrieveRequest& rq);
// One image on associations of its own.
Status move_image(const RetrieveRequest& rq);
Status get_image(const RetrieveRequest& rq);
// `sop` may be several UIDs joined by "\" (a list of unique keys).
Result<ByteVec> build_retrieve_identifier(E_TransferSyntax xfer, const std::string& study, const std::string& series,
                                          const std::string& sop);

// What worked for a series in an earlier C-GET: a class, or none at all;
// with a class, the one transfer syntax it came in when it took a context of
// that syntax alone (a node that sends on the first context accepted for the
// class, whatever it holds, and cannot convert).
struct SeriesClass {
  std::optional<std::string> sop_class;  // none: NoClass
  std::optional<std::string> syntax;
  bool operator==(const SeriesClass&) const = default;
};
void remember_series_class(const std::string& series_uid, SeriesClass entry);
std::optional<SeriesClass> recall_series_class(const std::string& series_uid);
std::size_t series_class_count();

// ---- exchanges on an association that is already open

// The receiver must run under the node's own AE title before a C-MOVE.
Status check_move_destination(const node::ValidNode& node);

// An association opened for retrieval: its retrieve context and encoding, and
// for C-GET the form of its storage contexts and the assembler its C-STOREs
// arrive through (it keeps the size of the previous object).
struct RetrieveLink {
  std::unique_ptr<Association> assoc;
  std::uint8_t context_id = 0;
  E_TransferSyntax xfer = EXS_Unknown;
  std::optional<SeriesClass> form;  // C-GET: the memory the contexts were chosen by
  std::unique_ptr<MessageAssembler> assembler;
  // Releases (the result ignored) and closes.
  void close();
};

Result<RetrieveLink> open_move_link(const node::ValidNode& node);
// C-GET with the storage contexts that `form` gives (a remembered class: that
// class alone, its remembered syntax first; otherwise every storage class).
// `busy_retry`: whether a node refusing it as busy is tried again.
Result<RetrieveLink> open_get_link(const node::ValidNode& node, const std::optional<SeriesClass>& form,
                                   bool busy_retry = true);

// An exchange that has not ended after this long is given up: a node that
// answers "pending" without end would hold the image's request for ever, and
// the per-read timeout never ends it. Five minutes, as the node may take to
// begin, and a minute more for every image asked for. CLV_DIMSE_EXCHANGE_SECONDS
// (whole seconds, above 0) sets it instead, for tests.
inline constexpr std::chrono::seconds kExchangeTimeBase{300};
inline constexpr std::chrono::seconds kExchangeTimePerImage{60};
std::chrono::seconds exchange_limit(std::size_t images);

// What one C-MOVE or C-GET for a list of images came to: whether the request
// went out at all, the failure of the exchange (none: it ended with its final
// response), and which of the images are in the store's requested map.
struct Exchange {
  bool sent = false;
  std::optional<std::string> failure;
  std::string final_text;  // C-GET: the text for an image that did not come
  std::string last_class;  // C-GET: the class of the last C-STORE received
  std::vector<bool> delivered;
  bool answered = false;  // a response or a sub-operation came back
};

// The UIDs are awaited from before the request until the exchange (and for
// C-MOVE the wait for the images to arrive) has ended.
Exchange move_exchange(RetrieveLink& link, const node::ValidNode& node, const std::string& study,
                       const std::string& series, const std::vector<std::string>& uids);
// `on_stored` is told the index in `uids` of each image as the store first
// takes it (once, whatever the peer sends again), before the exchange ends.
Exchange get_exchange(RetrieveLink& link, const std::string& study, const std::string& series,
                      const std::vector<std::string>& uids,
                      const std::function<void(std::size_t)>& on_stored = {});

// get_image once its first attempt, made with the form that `remembered`
// gave, has ended with `first` for this image.
Status finish_get_image(const RetrieveRequest& rq, const std::optional<SeriesClass>& remembered,
                        const Exchange& first);

}  // namespace clv::dimse
