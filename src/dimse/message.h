// DIMSE messages over an association: command sets (always implicit VR
// little endian), message assembly from PDVs with its size limits, sending a
// command with its data set in fragments the peer can take.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "dimse/association.h"
#include "base/buffers.h"
#include "dimse/pdu.h"
#include "ipc/result.h"

namespace clv::dimse {

// Command-set elements (group 0000) and their values, as PS3.7 names them.
namespace command {
inline constexpr std::uint16_t kGroup = 0x0000;
inline constexpr std::uint16_t kGroupLength = 0x0000;
inline constexpr std::uint16_t kAffectedSopClassUid = 0x0002;
inline constexpr std::uint16_t kCommandField = 0x0100;
inline constexpr std::uint16_t kMessageId = 0x0110;
inline constexpr std::uint16_t kMessageIdBeingRespondedTo = 0x0120;
inline constexpr std::uint16_t kMoveDestination = 0x0600;
inline constexpr std::uint16_t kPriority = 0x0700;
inline constexpr std::uint16_t kCommandDataSetType = 0x0800;
inline constexpr std::uint16_t kStatus = 0x0900;
inline constexpr std::uint16_t kErrorComment = 0x0902;
inline constexpr std::uint16_t kAffectedSopInstanceUid = 0x1000;
inline constexpr std::uint16_t kCompletedSuboperations = 0x1021;
inline constexpr std::uint16_t kFailedSuboperations = 0x1022;
inline constexpr std::uint16_t kMoveOriginatorAeTitle = 0x1030;
inline constexpr std::uint16_t kMoveOriginatorMessageId = 0x1031;

// Command Data Set Type: any other value means a data set follows.
inline constexpr std::uint16_t kNoDataSet = 0x0101;
inline constexpr std::uint16_t kDataSetPresent = 0x0000;
inline constexpr std::uint16_t kPriorityMedium = 0x0000;
}  // namespace command

// Command Field values.
namespace field {
inline constexpr std::uint16_t kCStoreRq = 0x0001;
inline constexpr std::uint16_t kCStoreRsp = 0x8001;
inline constexpr std::uint16_t kCGetRq = 0x0010;
inline constexpr std::uint16_t kCGetRsp = 0x8010;
inline constexpr std::uint16_t kCFindRq = 0x0020;
inline constexpr std::uint16_t kCFindRsp = 0x8020;
inline constexpr std::uint16_t kCMoveRq = 0x0021;
inline constexpr std::uint16_t kCMoveRsp = 0x8021;
inline constexpr std::uint16_t kCEchoRq = 0x0030;
inline constexpr std::uint16_t kCEchoRsp = 0x8030;
inline constexpr std::uint16_t kCCancelRq = 0x0FFF;
}  // namespace field

// DIMSE status codes the program tells apart.
namespace status {
inline constexpr std::uint16_t kSuccess = 0x0000;
inline constexpr std::uint16_t kPending = 0xFF00;
inline constexpr std::uint16_t kPendingWarning = 0xFF01;
inline constexpr std::uint16_t kMoveDestinationUnknown = 0xA801;
inline constexpr std::uint16_t kOutOfResources = 0xA700;
inline constexpr std::uint16_t kCannotUnderstand = 0xC000;
inline constexpr std::uint16_t kWarningClass = 0xB000;
inline constexpr std::uint16_t kClassMask = 0xF000;
}  // namespace status

inline constexpr std::size_t kMaxCommandBytes = 1048576;
inline constexpr std::size_t kMaxDataBytes = 1073741824;

struct CommandElement {
  enum Kind { Uid, Text, U16 };
  std::uint16_t element = 0;
  Kind kind = U16;
  std::string text;
  std::uint16_t number = 0;
};

inline CommandElement uid_el(std::uint16_t e, std::string v) { return {e, CommandElement::Uid, std::move(v), 0}; }
inline CommandElement text_el(std::uint16_t e, std::string v) { return {e, CommandElement::Text, std::move(v), 0}; }
inline CommandElement u16_el(std::uint16_t e, std::uint16_t v) { return {e, CommandElement::U16, {}, v}; }

ByteVec build_command(const std::vector<CommandElement>& elements);

struct CommandSet {
  std::string affected_sop_class;
  std::uint16_t command_field = 0;
  std::uint16_t message_id = 0;
  bool has_data_set = false;
  std::uint16_t status = 0;
  std::string error_comment;
  std::string affected_sop_instance;
  std::optional<std::uint16_t> completed;
  std::optional<std::uint16_t> failed;
};

Result<CommandSet> read_command_set(std::span<const std::uint8_t> bytes);

// "0x{:04X}" of the status, then " {comment}" when there is one.
std::string status_text(const CommandSet& cmd);

// What to do with the data set a command announces, decided when the command
// has been read: bytes to put in front of the data (a file meta header), and
// whether the data is kept at all (a data set that cannot be stored is read to
// its end and dropped, so the association goes on).
struct DataPlan {
  ByteVec prefix;
  bool keep = true;
  std::size_t keep_limit = kMaxDataBytes;  // beyond this many data bytes, stop keeping
  // When not empty: data beyond keep_limit ends the association with this
  // text instead of being read on and dropped.
  std::string refuse_beyond;
};
using DataPlanner = std::function<DataPlan(const CommandSet&, std::uint8_t context_id)>;

// Bytes buffered for data sets by all receiving associations together.
class ReceiveBudget {
 public:
  explicit ReceiveBudget(std::size_t limit) : limit_(limit) {}
  bool take(std::size_t n);
  void give(std::size_t n) { used_.fetch_sub(n); }
  std::size_t used() const { return used_.load(); }

 private:
  std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

struct DimseMessage {
  CommandSet command;
  bool has_data = false;
  base::RawBuffer data;      // the plan's prefix, then the data set
  std::size_t data_offset = 0;  // where the data set starts in `data`
  std::size_t data_length = 0;  // bytes of the data set received, kept or not
  bool data_kept = true;
  std::uint8_t context_id = 0;
  std::span<const std::uint8_t> data_set() const {
    return {data.data() + data_offset, data.size() - data_offset};
  }
};

struct PeerReleased {};
struct PeerAborted {};
// An error that ends the association. `protocol` marks input that broke the
// rules (an A-ABORT has been sent for it).
struct ReceiveFailure {
  std::string text;
  bool protocol = false;
};
using ReceiveOutcome = std::variant<DimseMessage, PeerReleased, PeerAborted, ReceiveFailure>;

// Reassembles messages from PDVs, fed one PDV at a time: `begin` says where
// a PDV's bytes go, so they are read from the socket straight into the
// message; `end` takes them in. A data set's buffer is sized once, from the
// previous object of the association (or the PDV when it is the only one),
// and every byte of its capacity is taken from the budget before it is
// allocated, a growth's old and new buffers both.
class MessageAssembler {
 public:
  // `known_context` tells whether a context ID was accepted on the association.
  MessageAssembler(std::function<bool(std::uint8_t)> known_context, DataPlanner planner = {},
                   ReceiveBudget* budget = nullptr);
  ~MessageAssembler();
  MessageAssembler(const MessageAssembler&) = delete;
  MessageAssembler& operator=(const MessageAssembler&) = delete;

  struct NeedMore {};
  using Step = std::variant<NeedMore, DimseMessage, ReceiveFailure>;
  // Where the `h.length` bytes of the PDV go; nullptr: read them and drop them.
  std::variant<std::uint8_t*, ReceiveFailure> begin(const PdvHeader& h);
  // The PDV begun last has been read.
  Step end();
  // Both at once, for a PDV already in memory.
  Step feed(const Pdv& pdv);

 private:
  void reset();
  void drop_data(DimseMessage& msg);
  bool reserve_data(DimseMessage& msg, std::size_t capacity);
  std::function<bool(std::uint8_t)> known_;
  DataPlanner planner_;
  ReceiveBudget* budget_;
  ByteVec command_;
  std::optional<DimseMessage> pending_;
  std::optional<std::uint8_t> context_;  // the context of the message being assembled
  std::size_t reserved_ = 0;             // capacity taken from the budget
  std::size_t keep_limit_ = 0;
  std::string refuse_beyond_;
  std::size_t previous_data_ = 0;        // data-set bytes of the association's previous object
  PdvHeader current_;
};

// The P-DATA-TF PDU being read, for one exchange: how much of its body has
// not been read yet (its PDVs are taken one at a time).
struct PdvQueue {
  std::size_t pdu_left = 0;
};

// Reads until one whole message has arrived. On a protocol error an A-ABORT
// is sent before the failure is returned.
ReceiveOutcome receive_message(PdvQueue& queue, Association& assoc, MessageAssembler& assembler);
ReceiveOutcome receive_message(PdvQueue& queue, Association& assoc);
// For a response whose data set the client never reads (C-ECHO, C-STORE,
// C-MOVE): a data set that comes anyway is read and dropped, never held.
ReceiveOutcome receive_response(PdvQueue& queue, Association& assoc);

// Sends a command and, when given, its data set, in fragments within the
// peer's maximum PDU length.
Status send_message(Association& assoc, std::uint8_t context_id, std::span<const std::uint8_t> command,
                    std::optional<std::span<const std::uint8_t>> data = std::nullopt);

// The first accepted context for an abstract syntax.
const AcceptedContext* pick_context(const Association& assoc, std::string_view abstract_syntax);

}  // namespace clv::dimse
