// An association of the DICOM upper layer over one TCP socket: opening it as
// the requester (every resolved address tried, a connect timeout per address,
// read and write timeouts of its own), accepting it as the receiver, reading
// and writing PDUs with a strict maximum length, release and abort.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "dimse/pdu.h"
#include "ipc/result.h"

namespace clv::dimse {

// What this side announces and accepts: PDUs longer than this are refused.
inline constexpr std::uint32_t kOwnMaxPdu = 1048576;

// A context the peer accepted.
struct AcceptedContext {
  std::uint8_t id = 0;
  std::string abstract_syntax;
  std::string transfer_syntax;
};

// One PDU as read: its type and body (the bytes after the 6-byte header).
struct RawPdu {
  std::uint8_t type = 0;
  SharedBytes body;
};

// The header of a PDU whose body is still to be read.
struct PduHead {
  std::uint8_t type = 0;
  std::uint32_t length = 0;
};

// A peer that neither completes a message nor sends this many bytes within
// the read window is idle: a slow but honest link sends far more.
inline constexpr std::size_t kProgressBytes = 16384;

class Association {
 public:
  explicit Association(int fd) : fd_(fd) {}
  ~Association();
  Association(const Association&) = delete;
  Association& operator=(const Association&) = delete;

  // The read window and the socket's write timeout (0: none). Reading fails
  // when one PDU takes longer than the window from the moment it is awaited,
  // and when the peer has gone a window without completing a message or
  // sending kProgressBytes: a peer dribbling bytes is closed as an idle one.
  void set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);

  Status send_bytes(std::span<const std::uint8_t> bytes);
  // Sends a PDU header and its value from two buffers without joining them.
  Status send_two(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);
  // Reads one PDU; a body longer than `max_len` is refused before it is read.
  Result<RawPdu> read_pdu(std::uint32_t max_len = kOwnMaxPdu);
  // Reads the header of the next PDU (its window starts now); the body is
  // then read with read_body and skip_body, which together take exactly its length.
  Result<PduHead> read_pdu_head(std::uint32_t max_len = kOwnMaxPdu);
  Status read_body(std::uint8_t* into, std::size_t n);
  Status skip_body(std::size_t n);
  // A message was completed or sent: the idle clock starts again.
  void mark_progress();

  // Sends A-RELEASE-RQ and waits for A-RELEASE-RP; any other answer is a failure.
  Status release();
  // Sends A-ABORT (once) without waiting; later sends are refused.
  void abort(std::uint8_t source = 0, std::uint8_t reason = 0);
  // Closes the socket without sending anything.
  void close();
  // The association has ended (aborted by either side, or released by the
  // peer): nothing more is sent on it.
  bool aborted() const { return aborted_; }
  void finish() { aborted_ = true; }

  // The peer's maximum PDU length; 0 means no limit.
  std::uint32_t peer_max_pdu = 0;
  std::vector<AcceptedContext> contexts;
  // The proposals answered as the receiver, by ID, for the data-set encoding.
  int fd() const { return fd_; }

 private:
  using Clock = std::chrono::steady_clock;
  Status read_exact(std::uint8_t* p, std::size_t n);

  int fd_ = -1;
  bool aborted_ = false;
  std::chrono::milliseconds window_{0};
  Clock::time_point pdu_deadline_{};
  Clock::time_point progress_at_ = Clock::now();
  std::size_t progress_bytes_ = 0;
  std::vector<std::uint8_t> scratch_;  // bytes read only to be dropped
};

// The size of data fragments for a peer maximum PDU length M: the largest even
// value that keeps one PDV per PDU within M, at most 1 MiB; 0 when M leaves no room.
std::size_t fragment_size(std::uint32_t peer_max);

struct ConnectSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string calling_ae;
  std::string called_ae;
  std::vector<ProposedContext> contexts;  // IDs are assigned 1, 3, 5, ...
  std::vector<RoleSelection> roles;
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds read_timeout{60};
  std::chrono::seconds write_timeout{60};
};

// Why opening failed: told by kind, never by the wording of the text.
struct ConnectFailure {
  // NoContext: the peer accepted the association but none of its contexts.
  // Busy: the peer rejected it as transient (rejected-transient, or its
  // local limit of associations reached): the same request may pass later.
  enum Kind { Rejected, Busy, NoContext, Other } kind = Other;
  std::string text;
};

// Presentation context IDs are the odd numbers 1 to 255 (PS3.8 9.3.2.2): an
// association carries at most 128 contexts. A request for more is not sent.
inline constexpr std::size_t kMaxPresentationContexts = 128;

using ConnectResult = std::variant<std::unique_ptr<Association>, ConnectFailure>;

// The A-ASSOCIATE-RQ that open_association sends for these settings.
AssociateRq associate_request(const ConnectSettings& settings);

// Resolves the host (a numeric IPv6 literal is taken as it is), tries each
// address in turn, sends A-ASSOCIATE-RQ and reads the answer.
ConnectResult open_association(const ConnectSettings& settings);

// The toolkit's implementation identity, announced on every association.
const std::string& implementation_class_uid();
const std::string& implementation_version_name();

}  // namespace clv::dimse
