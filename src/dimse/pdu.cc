/*
 * Builds and reads the byte layout of upper-layer PDUs, with every multi-byte field big-endian.
 * Encoders append to one ByteVec: begin_pdu and begin_item write a zero length and return the
 * offset just after it, and the matching end_pdu or end_item later writes in the number of bytes
 * appended since. This way nested items get their size once their contents are written. Decoders
 * take the body after the 6-byte header and walk type-length-value items with ItemReader, checking
 * each length against the bytes left before slicing and returning a failure text instead of
 * reading past the end. P-DATA-TF values are not copied: each Pdv holds the shared buffer plus an
 * offset and length.
 */
#include "dimse/pdu.h"

#include <fmt/format.h>

#include <algorithm>

namespace clv::dimse {

namespace {

// Big-endian, high byte first: 0x0102 becomes the bytes 01 02.
void put16(ByteVec& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put32(ByteVec& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Overwrites four bytes that must already exist at `at`, as the placeholder from begin_pdu does.
void set32(ByteVec& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void set16(ByteVec& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// AE titles take exactly 16 bytes: shorter titles are padded with spaces and characters past the
// sixteenth are dropped, so the fields after them keep fixed offsets.
void put_ae(ByteVec& out, const std::string& ae) {
  for (std::size_t i = 0; i < 16; ++i) out.push_back(i < ae.size() ? static_cast<std::uint8_t>(ae[i]) : ' ');
}

// An empty value gives a 4-byte item with length 0.
void put_item(ByteVec& out, ItemType type, std::string_view value) {
  out.push_back(static_cast<std::uint8_t>(type));
  out.push_back(0);
  put16(out, static_cast<std::uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

// Starts an item whose length is filled in by end_item.
std::size_t begin_item(ByteVec& out, ItemType type) {
  out.push_back(static_cast<std::uint8_t>(type));
  out.push_back(0);
  put16(out, 0);
  // The returned offset is where the value starts; end_item finds the length field two bytes
  // before it.
  return out.size();
}

// Example: an item begun when out held 10 bytes returns 14; if out holds 30 bytes at end_item, 16
// is written at offsets 12 and 13.
void end_item(ByteVec& out, std::size_t start) { set16(out, start - 2, static_cast<std::uint16_t>(out.size() - start)); }

std::size_t begin_pdu(ByteVec& out, PduType type) {
  out.push_back(static_cast<std::uint8_t>(type));
  out.push_back(0);
  // The 32-bit PDU length covers only what follows the 6-byte header, so it stays zero until
  // end_pdu knows the size.
  put32(out, 0);
  return out.size();
}

void end_pdu(ByteVec& out, std::size_t start) { set32(out, start - 4, static_cast<std::uint32_t>(out.size() - start)); }

void put_user_info(ByteVec& out, const UserInfo& user) {
  // The user information item wraps all the sub-items below, so its length is set only after the
  // last one is written.
  auto ui = begin_item(out, ItemType::UserInformation);
  if (user.max_pdu) {
    // Written inline with a fixed value length of 4, and left out entirely when max_pdu is empty,
    // which is also how parse_user_info reports an absent item.
    out.push_back(static_cast<std::uint8_t>(ItemType::MaximumLength));
    out.push_back(0);
    put16(out, 4);
    put32(out, *user.max_pdu);
  }
  // The implementation class UID is always written, even when empty; the version name only when
  // set.
  put_item(out, ItemType::ImplementationClassUid, user.impl_class_uid);
  for (const auto& r : user.roles) {
    auto at = begin_item(out, ItemType::ScpScuRoleSelection);
    // Role selection value: a 2-byte UID length, the UID, then one byte each for the SCU and SCP
    // roles, the n + 4 layout parse_user_info checks.
    put16(out, static_cast<std::uint16_t>(r.sop_class.size()));
    out.insert(out.end(), r.sop_class.begin(), r.sop_class.end());
    out.push_back(r.scu);
    out.push_back(r.scp);
    end_item(out, at);
  }
  if (!user.impl_version.empty()) put_item(out, ItemType::ImplementationVersionName, user.impl_version);
  end_item(out, ui);
}

// Writes the 68 fixed bytes after the PDU header: protocol version, two reserved bytes, called
// then calling AE title, and 32 reserved zeros; parse_fixed expects the same size.
void put_fixed_fields(ByteVec& out, std::uint16_t version, const std::string& called, const std::string& calling) {
  put16(out, version);
  put16(out, 0);
  put_ae(out, called);
  put_ae(out, calling);
  out.insert(out.end(), 32, 0);
}

// A cursor over items: type (1), reserved (1), length (2), value.
struct Item {
  ItemType type;
  // Points into the bytes being read, so it is valid only as long as they are.
  std::span<const std::uint8_t> value;
};

class ItemReader {
 public:
  explicit ItemReader(std::span<const std::uint8_t> bytes) : b_(bytes) {}
  // pos_ advances only by lengths next has checked, so it never passes the end and the
  // subtractions in next cannot wrap.
  bool done() const { return pos_ >= b_.size(); }
  Result<Item> next(const char* where) {
    if (b_.size() - pos_ < 4) return fail(fmt::format("truncated item in {}", where));
    std::uint8_t type = b_[pos_];
    std::size_t len = get16(&b_[pos_ + 2]);
    // Example: with 10 bytes left and a declared length of 8, 10 - 4 = 6 is less than 8, so the
    // item is refused instead of sliced.
    if (b_.size() - pos_ - 4 < len) return fail(fmt::format("item 0x{:02X} in {} runs past its end", type, where));
    Item item{static_cast<ItemType>(type), b_.subspan(pos_ + 4, len)};
    pos_ += 4 + len;
    return item;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

// Unknown sub-item types are skipped; a repeated maximum length, class UID or version name
// overwrites the earlier one, and each role selection is appended.
Result<UserInfo> parse_user_info(std::span<const std::uint8_t> value) {
  UserInfo user;
  ItemReader items(value);
  while (!items.done()) {
    auto it = items.next("user information");
    if (!it) return it.error();
    switch (it->type) {
      case ItemType::MaximumLength:
        if (it->value.size() != 4) return fail("maximum length item is not 4 bytes long");
        user.max_pdu = get32(it->value.data());
        break;
      case ItemType::ImplementationClassUid:
        user.impl_class_uid = strip_uid(it->value);
        break;
      case ItemType::ImplementationVersionName:
        user.impl_version = strip_ae(it->value);
        break;
      case ItemType::ScpScuRoleSelection: {
        if (it->value.size() < 2) return fail("truncated role selection item");
        // The whole value must be the UID length n plus 2 for that length field plus 2 role bytes;
        // example: a 10-byte UID needs a 14-byte value, with the roles at offsets 12 and 13.
        std::size_t n = get16(it->value.data());
        if (it->value.size() != n + 4) return fail("role selection item has a wrong length");
        user.roles.push_back({strip_uid(it->value.subspan(2, n)), it->value[2 + n], it->value[3 + n]});
        break;
      }
      default:
        break;  // other negotiation items are not used
    }
  }
  return user;
}

struct Fixed {
  std::uint16_t version;
  std::string called, calling;
};

Result<Fixed> parse_fixed(std::span<const std::uint8_t> body) {
  // Items start at offset 68, after the version, two reserved bytes, two 16-byte AE titles and 32
  // reserved bytes.
  if (body.size() < 68) return fail("A-ASSOCIATE PDU shorter than its fixed fields");
  // The AE titles sit at offsets 4 and 20; the reserved bytes are not read.
  return Fixed{get16(body.data()), strip_ae(body.subspan(4, 16)), strip_ae(body.subspan(20, 16))};
}

}  // namespace

// Drops leading spaces and trailing spaces or NULs; a field of padding only gives an empty string.
std::string strip_ae(std::span<const std::uint8_t> field) {
  std::size_t b = 0, e = field.size();
  while (b < e && (field[b] == ' ')) ++b;
  while (e > b && (field[e - 1] == ' ' || field[e - 1] == 0)) --e;
  return std::string(reinterpret_cast<const char*>(field.data() + b), e - b);
}

// Only trailing NUL and space bytes are removed, so leading bytes stay as sent.
std::string strip_uid(std::span<const std::uint8_t> value) {
  std::size_t e = value.size();
  while (e > 0 && (value[e - 1] == 0 || value[e - 1] == ' ')) --e;
  return std::string(reinterpret_cast<const char*>(value.data()), e);
}

ByteVec encode_associate_rq(const AssociateRq& rq) {
  ByteVec out;
  auto pdu = begin_pdu(out, PduType::AssociateRq);
  put_fixed_fields(out, rq.protocol_version, rq.called_ae, rq.calling_ae);
  put_item(out, ItemType::ApplicationContext, rq.app_context);
  for (const auto& pc : rq.contexts) {
    // Value: context ID, three reserved bytes, then one abstract syntax sub-item and one transfer
    // syntax sub-item per offered syntax.
    auto at = begin_item(out, ItemType::PresentationContextRq);
    out.push_back(pc.id);
    out.insert(out.end(), 3, 0);
    put_item(out, ItemType::AbstractSyntax, pc.abstract_syntax);
    for (const auto& ts : pc.transfer_syntaxes) put_item(out, ItemType::TransferSyntax, ts);
    end_item(out, at);
  }
  put_user_info(out, rq.user);
  end_pdu(out, pdu);
  return out;
}

ByteVec encode_associate_ac(const AssociateAc& ac) {
  ByteVec out;
  auto pdu = begin_pdu(out, PduType::AssociateAc);
  put_fixed_fields(out, ac.protocol_version, ac.called_ae, ac.calling_ae);
  put_item(out, ItemType::ApplicationContext, ac.app_context);
  for (const auto& pc : ac.contexts) {
    auto at = begin_item(out, ItemType::PresentationContextAc);
    out.push_back(pc.id);
    // Value: ID, reserved, result, reserved, then the single transfer syntax answered.
    out.push_back(0);
    out.push_back(pc.result);
    out.push_back(0);
    put_item(out, ItemType::TransferSyntax, pc.transfer_syntax);
    end_item(out, at);
  }
  put_user_info(out, ac.user);
  end_pdu(out, pdu);
  return out;
}

ByteVec encode_associate_rj(const AssociateRj& rj) {
  ByteVec out;
  auto pdu = begin_pdu(out, PduType::AssociateRj);
  // One reserved byte, then result, source and reason, which parse_associate_rj reads from offsets
  // 1 to 3.
  out.push_back(0);
  out.push_back(rj.result);
  out.push_back(rj.source);
  out.push_back(rj.reason);
  end_pdu(out, pdu);
  return out;
}

ByteVec encode_release_rq() {
  ByteVec out;
  auto pdu = begin_pdu(out, PduType::ReleaseRq);
  // Release PDUs carry four reserved zero bytes and no items.
  put32(out, 0);
  end_pdu(out, pdu);
  return out;
}

ByteVec encode_release_rp() {
  ByteVec out;
  auto pdu = begin_pdu(out, PduType::ReleaseRp);
  put32(out, 0);
  end_pdu(out, pdu);
  return out;
}

ByteVec encode_abort(std::uint8_t source, std::uint8_t reason) {
  ByteVec out;
  auto pdu = begin_pdu(out, PduType::Abort);
  // Two reserved bytes precede source and reason, which parse_abort reads at offsets 2 and 3.
  out.push_back(0);
  out.push_back(0);
  out.push_back(source);
  out.push_back(reason);
  end_pdu(out, pdu);
  return out;
}

ByteVec encode_pdv_header(std::uint8_t context_id, bool command, bool last, std::size_t length) {
  ByteVec out;
  out.reserve(12);
  out.push_back(static_cast<std::uint8_t>(PduType::PData));
  out.push_back(0);
  // The PDU length counts the 4-byte item length field, the context ID, the control byte and the
  // value; the item length counts only the last three. Example: 100 value bytes give 106 and 102,
  // in a 12-byte header.
  put32(out, static_cast<std::uint32_t>(length + 6));
  put32(out, static_cast<std::uint32_t>(length + 2));
  out.push_back(context_id);
  // Message control header: bit 0 marks a command fragment, bit 1 the last fragment of its
  // message.
  out.push_back(static_cast<std::uint8_t>((command ? 1 : 0) | (last ? 2 : 0)));
  return out;
}

Result<AssociateRq> parse_associate_rq(std::span<const std::uint8_t> body) {
  auto fixed = parse_fixed(body);
  if (!fixed) return fixed.error();
  AssociateRq rq;
  rq.protocol_version = fixed->version;
  rq.called_ae = std::move(fixed->called);
  rq.calling_ae = std::move(fixed->calling);
  // Safe to slice because parse_fixed has confirmed the 68 fixed bytes are present.
  ItemReader items(body.subspan(68));
  bool have_user = false;
  while (!items.done()) {
    auto it = items.next("A-ASSOCIATE-RQ");
    if (!it) return it.error();
    if (it->type == ItemType::ApplicationContext) {
      rq.app_context = strip_uid(it->value);
    } else if (it->type == ItemType::PresentationContextRq) {
      // The ID and three reserved bytes must be present; sub-items other than abstract and
      // transfer syntax are ignored.
      if (it->value.size() < 4) return fail("truncated presentation context item");
      ProposedContext pc;
      pc.id = it->value[0];
      ItemReader sub(it->value.subspan(4));
      while (!sub.done()) {
        auto s = sub.next("presentation context item");
        if (!s) return s.error();
        if (s->type == ItemType::AbstractSyntax) pc.abstract_syntax = strip_uid(s->value);
        else if (s->type == ItemType::TransferSyntax) pc.transfer_syntaxes.push_back(strip_uid(s->value));
      }
      rq.contexts.push_back(std::move(pc));
    } else if (it->type == ItemType::UserInformation) {
      auto user = parse_user_info(it->value);
      if (!user) return user.error();
      rq.user = std::move(*user);
      have_user = true;
    }
  }
  // Only the application context item is required; without presentation contexts or user
  // information the fields keep their defaults.
  if (rq.app_context.empty()) return fail("A-ASSOCIATE-RQ without an application context item");
  (void)have_user;
  return rq;
}

Result<AssociateAc> parse_associate_ac(std::span<const std::uint8_t> body) {
  auto fixed = parse_fixed(body);
  if (!fixed) return fixed.error();
  AssociateAc ac;
  ac.protocol_version = fixed->version;
  ac.called_ae = std::move(fixed->called);
  ac.calling_ae = std::move(fixed->calling);
  ItemReader items(body.subspan(68));
  while (!items.done()) {
    auto it = items.next("A-ASSOCIATE-AC");
    if (!it) return it.error();
    if (it->type == ItemType::ApplicationContext) {
      ac.app_context = strip_uid(it->value);
    } else if (it->type == ItemType::PresentationContextAc) {
      if (it->value.size() < 4) return fail("truncated presentation context item");
      ContextAnswer pc;
      pc.id = it->value[0];
      // The result sits at offset 2, after the ID and a reserved byte; if several transfer syntax
      // sub-items come, the last one wins.
      pc.result = it->value[2];
      ItemReader sub(it->value.subspan(4));
      while (!sub.done()) {
        auto s = sub.next("presentation context item");
        if (!s) return s.error();
        if (s->type == ItemType::TransferSyntax) pc.transfer_syntax = strip_uid(s->value);
      }
      ac.contexts.push_back(std::move(pc));
    } else if (it->type == ItemType::UserInformation) {
      auto user = parse_user_info(it->value);
      if (!user) return user.error();
      ac.user = std::move(*user);
    }
  }
  return ac;
}

Result<AssociateRj> parse_associate_rj(std::span<const std::uint8_t> body) {
  if (body.size() < 4) return fail("truncated A-ASSOCIATE-RJ PDU");
  // Offset 0 is reserved; result, source and reason follow.
  return AssociateRj{body[1], body[2], body[3]};
}

Result<AbortPdu> parse_abort(std::span<const std::uint8_t> body) {
  if (body.size() < 4) return fail("truncated A-ABORT PDU");
  return AbortPdu{body[2], body[3]};
}

Result<PdvHeader> parse_pdv_header(const std::uint8_t* head, std::size_t pdu_left) {
  // kPdvHead covers the 4-byte item length, the context ID and the control byte.
  if (pdu_left < kPdvHead) return fail("truncated PDV item in P-DATA-TF");
  std::uint32_t len = get32(head);
  // The item length includes the context ID and control byte, so less than 2 cannot be a valid
  // head.
  if (len < 2) return fail("PDV item shorter than its header");
  // The length field itself takes 4 of the bytes left, so the rest must hold the declared length;
  // example: with 20 bytes left, 16 fits and 17 is refused.
  if (len > pdu_left - 4) return fail("PDV item runs past the end of its P-DATA-TF PDU");
  std::uint8_t mch = head[5];
  // The value length is the item length less the context ID and control byte.
  return PdvHeader{head[4], (mch & 1) != 0, (mch & 2) != 0, len - 2};
}

Result<std::vector<Pdv>> parse_pdata(const SharedBytes& buffer, std::size_t offset, std::size_t length) {
  std::vector<Pdv> out;
  const std::uint8_t* p = buffer->data() + offset;
  std::size_t pos = 0;
  while (pos < length) {
    auto h = parse_pdv_header(p + pos, length - pos);
    if (!h) return h.error();
    Pdv pdv;
    pdv.context_id = h->context_id;
    pdv.command = h->command;
    pdv.last = h->last;
    pdv.buffer = buffer;
    // Each PDV points past its 6-byte head into the shared buffer and keeps that buffer alive
    // through its own shared_ptr.
    pdv.offset = offset + pos + kPdvHead;
    pdv.length = h->length;
    out.push_back(std::move(pdv));
    // parse_pdv_header has checked that the value ends within length, so pos never passes it;
    // example: an item length of 10 gives 8 value bytes and a step of 14.
    pos += kPdvHead + h->length;
  }
  // A body with no PDV, including a zero length, is refused.
  if (out.empty()) return fail("P-DATA-TF PDU without a PDV");
  return out;
}

std::string describe_pdu(std::uint8_t type, std::size_t length) {
  switch (static_cast<PduType>(type)) {
    case PduType::AssociateRq:
      return "A-ASSOCIATE-RQ PDU";
    case PduType::AssociateAc:
      return "A-ASSOCIATE-AC PDU";
    case PduType::AssociateRj:
      return "A-ASSOCIATE-RJ PDU";
    case PduType::PData:
      return "P-DATA-TF PDU";
    case PduType::ReleaseRq:
      return "A-RELEASE-RQ PDU";
    case PduType::ReleaseRp:
      return "A-RELEASE-RP PDU";
    case PduType::Abort:
      return "A-ABORT PDU";
    default:
      // Unknown types get their hex code and length in the text.
      return fmt::format("unknown PDU type 0x{:02X}, length {}", type, length);
  }
}

bool is_transient(const AssociateRj& rj) {
  // Result 2 is rejected-transient; source 3 is the presentation provider, whose reasons 1 and 2
  // are the temporary ones; every other combination counts as permanent.
  constexpr std::uint8_t kTransient = 2, kPresentationProvider = 3, kCongestion = 1, kLocalLimit = 2;
  return rj.result == kTransient ||
         (rj.source == kPresentationProvider && (rj.reason == kCongestion || rj.reason == kLocalLimit));
}

std::string describe_reject(const AssociateRj& rj) {
  return fmt::format("association rejected (result {}, source {}, reason {})", rj.result, rj.source, rj.reason);
}

}  // namespace clv::dimse
