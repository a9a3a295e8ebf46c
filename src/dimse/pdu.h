// The DICOM upper layer's PDUs (A-ASSOCIATE-RQ/AC/RJ, P-DATA-TF, A-RELEASE,
// A-ABORT): encoding and decoding, pure functions over bytes. Everything that
// reads network input goes through the parsers here, so they are the fuzzing
// surface of the association layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ipc/result.h"

namespace clv::dimse {

using ByteVec = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const ByteVec>;

enum class PduType : std::uint8_t {
  AssociateRq = 0x01,
  AssociateAc = 0x02,
  AssociateRj = 0x03,
  PData = 0x04,
  ReleaseRq = 0x05,
  ReleaseRp = 0x06,
  Abort = 0x07,
};

// Item types inside A-ASSOCIATE-RQ/AC PDUs, as PS3.8 names them.
enum class ItemType : std::uint8_t {
  ApplicationContext = 0x10,
  PresentationContextRq = 0x20,
  PresentationContextAc = 0x21,
  AbstractSyntax = 0x30,
  TransferSyntax = 0x40,
  UserInformation = 0x50,
  MaximumLength = 0x51,
  ImplementationClassUid = 0x52,
  ScpScuRoleSelection = 0x54,
  ImplementationVersionName = 0x55,
};

inline constexpr std::size_t kPduHeader = 6;
inline constexpr char kAppContext[] = "1.2.840.10008.3.1.1.1";

struct ProposedContext {
  std::uint8_t id = 0;
  std::string abstract_syntax;
  std::vector<std::string> transfer_syntaxes;
};

// Result of one proposal in an A-ASSOCIATE-AC (0 acceptance, 1 user rejection,
// 2 no reason, 3 abstract syntax not supported, 4 transfer syntaxes not supported).
struct ContextAnswer {
  std::uint8_t id = 0;
  std::uint8_t result = 0;
  std::string transfer_syntax;
};

struct RoleSelection {
  std::string sop_class;
  std::uint8_t scu = 0;
  std::uint8_t scp = 0;
};

struct UserInfo {
  std::optional<std::uint32_t> max_pdu;  // absent when the peer sent no item
  std::string impl_class_uid;
  std::string impl_version;
  std::vector<RoleSelection> roles;
};

struct AssociateRq {
  std::uint16_t protocol_version = 1;
  std::string called_ae;   // as on the wire, padding removed
  std::string calling_ae;
  std::string app_context;
  std::vector<ProposedContext> contexts;
  UserInfo user;
};

struct AssociateAc {
  std::uint16_t protocol_version = 1;
  std::string called_ae;
  std::string calling_ae;
  std::string app_context;
  std::vector<ContextAnswer> contexts;
  UserInfo user;
};

struct AssociateRj {
  std::uint8_t result = 1;  // 1 permanent, 2 transient
  std::uint8_t source = 1;  // 1 service user, 2 provider (ACSE), 3 provider (presentation)
  std::uint8_t reason = 1;
};

// A refusal that says to come back later: rejected-transient, or the
// presentation provider's temporary congestion or local limit exceeded
// (PS3.8 9.3.4), which a node at its limit of associations sends.
bool is_transient(const AssociateRj& rj);

// The 6-byte head of a PDV item: what follows it and how long it is.
struct PdvHeader {
  std::uint8_t context_id = 0;
  bool command = false;
  bool last = false;
  std::size_t length = 0;  // value bytes after the head
};
inline constexpr std::size_t kPdvHead = 6;

// One presentation data value: a slice of the PDU buffer it came in.
struct Pdv {
  std::uint8_t context_id = 0;
  bool command = false;
  bool last = false;
  SharedBytes buffer;
  std::size_t offset = 0;
  std::size_t length = 0;
  const std::uint8_t* data() const { return buffer->data() + offset; }
};

// A-ABORT source and reason fields (the provider's for protocol errors).
namespace abort_pdu {
inline constexpr std::uint8_t kServiceUser = 0;
inline constexpr std::uint8_t kServiceProvider = 2;
inline constexpr std::uint8_t kReasonNotSpecified = 0;
inline constexpr std::uint8_t kInvalidParameter = 6;
}  // namespace abort_pdu

struct AbortPdu {
  std::uint8_t source = 0;
  std::uint8_t reason = 0;
};

// Encoders give a whole PDU, header included.
ByteVec encode_associate_rq(const AssociateRq& rq);
ByteVec encode_associate_ac(const AssociateAc& ac);
ByteVec encode_associate_rj(const AssociateRj& rj);
ByteVec encode_release_rq();
ByteVec encode_release_rp();
ByteVec encode_abort(std::uint8_t source, std::uint8_t reason);
// The header of a P-DATA-TF PDU holding one PDV of `length` bytes, followed by
// nothing: the caller sends the value bytes after it.
ByteVec encode_pdv_header(std::uint8_t context_id, bool command, bool last, std::size_t length);

// Decoders take the PDU body (after the 6-byte header). Failures are English
// texts naming what was wrong.
Result<AssociateRq> parse_associate_rq(std::span<const std::uint8_t> body);
Result<AssociateAc> parse_associate_ac(std::span<const std::uint8_t> body);
Result<AssociateRj> parse_associate_rj(std::span<const std::uint8_t> body);
Result<AbortPdu> parse_abort(std::span<const std::uint8_t> body);
// A PDV item head, given the bytes of its P-DATA-TF body not yet read (the
// head included): the value must end within the PDU.
Result<PdvHeader> parse_pdv_header(const std::uint8_t* head, std::size_t pdu_left);
// `body` is the P-DATA-TF body, a slice [offset, offset+length) of `buffer`.
Result<std::vector<Pdv>> parse_pdata(const SharedBytes& buffer, std::size_t offset, std::size_t length);

// A printable description of a PDU, for "unexpected PDU" texts.
std::string describe_pdu(std::uint8_t type, std::size_t length);
std::string describe_reject(const AssociateRj& rj);

// AE titles on the wire are 16 bytes padded with spaces; these strip the padding.
std::string strip_ae(std::span<const std::uint8_t> field);
// A UID from an item value, trailing NUL and space padding removed.
std::string strip_uid(std::span<const std::uint8_t> value);

}  // namespace clv::dimse
