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

class Association {
 public:
  explicit Association(int fd) : fd_(fd) {}
  ~Association();
  Association(const Association&) = delete;
  Association& operator=(const Association&) = delete;

  // Read and write timeouts of the socket (0: none).
  void set_timeouts(std::chrono::seconds read, std::chrono::seconds write);

  Status send_bytes(std::span<const std::uint8_t> bytes);
  // Sends a PDU header and its value from two buffers without joining them.
  Status send_two(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);
  // Reads one PDU; a body longer than `max_len` is refused before it is read.
  Result<RawPdu> read_pdu(std::uint32_t max_len = kOwnMaxPdu);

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
  int fd_ = -1;
  bool aborted_ = false;
};

// The size of data fragments for a peer maximum PDU length M: the largest value
// that keeps one PDV per PDU within M, at most 1 MiB; 0 when M leaves no room.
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
  enum Kind { Rejected, Other } kind = Other;
  std::string text;
};

using ConnectResult = std::variant<std::unique_ptr<Association>, ConnectFailure>;

// Resolves the host (a numeric IPv6 literal is taken as it is), tries each
// address in turn, sends A-ASSOCIATE-RQ and reads the answer.
ConnectResult open_association(const ConnectSettings& settings);

// The toolkit's implementation identity, announced on every association.
const std::string& implementation_class_uid();
const std::string& implementation_version_name();

}  // namespace clv::dimse
