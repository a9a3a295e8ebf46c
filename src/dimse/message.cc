/*
 * Builds and parses DIMSE command sets, reassembles incoming messages from PDVs, and sends
 * messages out in fragments. On receipt, receive_message reads PDU heads and PDV headers from the
 * association. For each PDV it asks a MessageAssembler where the bytes go, reads them there or
 * skips them, then calls end to take them in. The assembler keeps the partial command, the pending
 * message and its context between PDVs. Data-set buffers are charged to an optional shared
 * ReceiveBudget before they are allocated. A PdvQueue carries the unread rest of a P-DATA-TF PDU
 * from one call to the next.
 */
#include "dimse/message.h"

#include <fmt/format.h>

#include <cstring>

#include "base/buffers.h"
#include "dimse/little_endian.h"
#include "base/text.h"

namespace clv::dimse {

namespace {

std::string command_text(std::span<const std::uint8_t> v) {
  // Bytes that are not valid UTF-8 are replaced rather than rejected, and trailing NUL or space
  // padding is stripped, matching the padding build_command writes for UIDs and text.
  std::string s = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

// A value shorter than two bytes reads as 0 instead of failing.
std::uint16_t command_u16(std::span<const std::uint8_t> v) { return v.size() < 2 ? 0 : le16(v.data()); }

}  // namespace

// Each element is written as group, element, 32-bit length and value. The group-length element
// that leads the set counts only the bytes after it.
ByteVec build_command(const std::vector<CommandElement>& elements) {
  ByteVec body;
  for (const auto& el : elements) {
    put16le(body, command::kGroup);
    put16le(body, el.element);
    if (el.kind == CommandElement::U16) {
      put32le(body, 2);
      put16le(body, el.number);
      continue;
    }
    // Odd values are padded to even length: the UID "1.2.3" gets length 6 and a trailing NUL,
    // while text gets a trailing space.
    std::size_t len = el.text.size() + (el.text.size() % 2);
    put32le(body, static_cast<std::uint32_t>(len));
    body.insert(body.end(), el.text.begin(), el.text.end());
    if (el.text.size() % 2) body.push_back(el.kind == CommandElement::Uid ? 0 : ' ');
  }
  // The group-length element takes 12 bytes: a 2-byte group, a 2-byte element, a 4-byte length and
  // a 4-byte value.
  ByteVec out;
  out.reserve(body.size() + 12);
  put16le(out, command::kGroup);
  put16le(out, command::kGroupLength);
  put32le(out, 4);
  put32le(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Walks 8-byte element headers. Elements of other groups and unknown elements are skipped, a
// repeated element overwrites the earlier one, and fewer than 8 trailing bytes are ignored.
Result<CommandSet> read_command_set(std::span<const std::uint8_t> b) {
  CommandSet cmd;
  std::size_t pos = 0;
  while (b.size() - pos >= 8) {
    std::uint16_t group = le16(&b[pos]);
    std::uint16_t element = le16(&b[pos + 2]);
    std::uint32_t len = le32(&b[pos + 4]);
    pos += 8;
    // Compared against the bytes left rather than pos + len, so a huge len cannot overflow.
    if (len > b.size() - pos) return fail("คำสั่ง DICOM ขาดหาย");
    auto v = b.subspan(pos, len);
    pos += len;
    if (group != command::kGroup) continue;
    switch (element) {
      case command::kAffectedSopClassUid: cmd.affected_sop_class = command_text(v); break;
      case command::kCommandField: cmd.command_field = command_u16(v); break;
      case command::kMessageId: cmd.message_id = command_u16(v); break;
      // Only an exact kNoDataSet value means no data set, so a value shorter than two bytes counts
      // as data present.
      case command::kCommandDataSetType: cmd.has_data_set = !(v.size() >= 2 && le16(v.data()) == command::kNoDataSet); break;
      case command::kStatus: cmd.status = command_u16(v); break;
      case command::kErrorComment: cmd.error_comment = command_text(v); break;
      case command::kAffectedSopInstanceUid: cmd.affected_sop_instance = command_text(v); break;
      case command::kCompletedSuboperations: cmd.completed = command_u16(v); break;
      case command::kFailedSuboperations: cmd.failed = command_u16(v); break;
      default: break;
    }
  }
  return cmd;
}

std::string status_text(const CommandSet& cmd) {
  if (cmd.error_comment.empty()) return fmt::format("0x{:04X}", cmd.status);
  return fmt::format("0x{:04X} {}", cmd.status, cmd.error_comment);
}

// Tests `used > limit_ - n` rather than `used + n > limit_` so the sum cannot overflow. A failed
// compare_exchange reloads `used`, so the test reruns on the current value. With limit 100, used
// 70 and n 40, 70 > 60 refuses.
bool ReceiveBudget::take(std::size_t n) {
  std::size_t used = used_.load();
  do {
    if (n > limit_ || used > limit_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

MessageAssembler::MessageAssembler(std::function<bool(std::uint8_t)> known_context, DataPlanner planner,
                                   ReceiveBudget* budget)
    : known_(std::move(known_context)), planner_(std::move(planner)), budget_(budget) {}

MessageAssembler::~MessageAssembler() { reset(); }

// keep_limit_, refuse_beyond_ and previous_data_ outlive a reset, so previous_data_ can size the
// next object.
void MessageAssembler::reset() {
  if (budget_ && reserved_) budget_->give(reserved_);
  reserved_ = 0;
  command_.clear();
  pending_.reset();
  context_.reset();
}

void MessageAssembler::drop_data(DimseMessage& msg) {
  // data_length is left as it is, so later PDVs still count toward kMaxDataBytes and the message
  // still completes, just without bytes.
  msg.data = base::RawBuffer();  // keep counting, hold nothing
  msg.data_offset = 0;
  msg.data_kept = false;
  if (budget_ && reserved_) budget_->give(reserved_);
  reserved_ = 0;
}

// Grows the data buffer to `capacity`. The budget is charged for the new
// buffer before it exists and only then relieved of the old one, which
// lives on while its bytes are copied.
bool MessageAssembler::reserve_data(DimseMessage& msg, std::size_t capacity) {
  // With reserved_ at 1000 and a capacity of 2000, the budget briefly holds 3000 until the old
  // 1000 is given back.
  if (capacity <= msg.data.capacity()) return true;
  if (budget_ && !budget_->take(capacity)) return false;
  base::RawBuffer grown;
  try {
    grown = base::take_buffer(capacity);
  } catch (const std::bad_alloc&) {
    if (budget_) budget_->give(capacity);
    return false;
  }
  // A kept buffer may be larger than asked: the budget holds what it really is.
  if (budget_ && grown.capacity() > capacity && !budget_->take(grown.capacity() - capacity)) {
    budget_->give(capacity);
    return false;
  }
  grown.append(msg.data.span());
  msg.data = std::move(grown);
  if (budget_ && reserved_) budget_->give(reserved_);
  // reserved_ stays 0 without a budget, so reset and drop_data have nothing to return.
  reserved_ = budget_ ? msg.data.capacity() : 0;
  return true;
}

// A message is one command and its data set on one accepted presentation
// context, in that order. Anything else (data on a context that was not
// accepted, a message continued on another context, a new command before the
// data set of the last one, data without a command) ends the association with
// an A-ABORT instead of keeping the bytes, replacing the pending command or
// ignoring the context: a peer that sends it is not following the protocol,
// and guessing which object its bytes belong to could file them under the
// wrong image.
std::variant<std::uint8_t*, ReceiveFailure> MessageAssembler::begin(const PdvHeader& h) {
  // The reset returns any reserved bytes to the budget and clears the partial state before the
  // failure is reported.
  auto protocol = [this](std::string text) {
    reset();
    return ReceiveFailure{std::move(text), true};
  };
  // Saved for end, which has no header of its own.
  current_ = h;
  if (!known_(h.context_id))
    return protocol(fmt::format("data on presentation context {}, which was not accepted", h.context_id));
  if (context_ && *context_ != h.context_id)
    return protocol(fmt::format("message continued on presentation context {} after {}", h.context_id, *context_));
  context_ = h.context_id;

  if (h.command) {
    if (pending_) return protocol("a new command arrived before the data set of the previous one was complete");
    // Checked before the resize, so the command buffer never grows past kMaxCommandBytes.
    if (command_.size() + h.length > kMaxCommandBytes) return protocol("ข้อความจากอีกฝั่งใหญ่ผิดปกติ: ตัดการเชื่อมต่อ");
    std::size_t at = command_.size();
    command_.resize(at + h.length);
    return command_.data() + at;
  }

  if (!pending_) return protocol("a data set fragment arrived without a command");
  auto& msg = *pending_;
  // Counts every byte received, kept or dropped, so a peer cannot send more than kMaxDataBytes by
  // getting its data dropped.
  if (msg.data_length + h.length > kMaxDataBytes) return protocol("ภาพที่ส่งมาใหญ่เกิน 1 GB: ไม่รับ");
  msg.data_length += h.length;
  // Once the data passes keep_limit_, it either ends the association with the plan's text or is
  // dropped. Every later PDV of the message then returns nullptr and is skipped.
  if (msg.data_kept && msg.data_length > keep_limit_) {
    if (!refuse_beyond_.empty()) return protocol(refuse_beyond_);
    drop_data(msg);
  }
  if (!msg.data_kept) return static_cast<std::uint8_t*>(nullptr);
  std::size_t at = msg.data.size();
  std::size_t need = at + h.length;
  if (need > msg.data.capacity()) {
    // Only an object larger than the one before it gets here: double, within
    // what this object may keep.
    std::size_t limit = msg.data_offset + keep_limit_;
    // With capacity 4 MiB, need 4.5 MiB and limit 10 MiB, the new size is min(max(4.5, 8), 10) = 8
    // MiB.
    std::size_t grown = std::min(std::max(need, msg.data.capacity() * 2), limit);
    // A failed growth drops the data but keeps the association.
    if (!reserve_data(msg, grown)) {
      drop_data(msg);
      return static_cast<std::uint8_t*>(nullptr);
    }
  }
  return msg.data.extend(h.length);
}

MessageAssembler::Step MessageAssembler::end() {
  const PdvHeader h = current_;
  if (h.command) {
    // Command fragments pile up in command_ until the last one.
    if (!h.last) return NeedMore{};
    auto cmd = read_command_set(command_);
    if (!cmd) {
      reset();
      return ReceiveFailure{cmd.error().text, true};
    }
    command_.clear();
    DimseMessage msg;
    msg.command = std::move(*cmd);
    msg.context_id = h.context_id;
    if (!msg.command.has_data_set) {
      // A message without a data set is complete, and clearing context_ lets the next message use
      // another context.
      context_.reset();
      return msg;
    }
    msg.has_data = true;
    // Without a planner, the default plan keeps up to kMaxDataBytes with no prefix.
    DataPlan plan = planner_ ? planner_(msg.command, h.context_id) : DataPlan{};
    msg.data_kept = plan.keep;
    keep_limit_ = plan.keep_limit;
    refuse_beyond_ = std::move(plan.refuse_beyond);
    // Objects of one association are mostly alike: room for one more like the
    // last; otherwise for the prefix, grown as the data comes.
    std::size_t room = plan.prefix.size() + (previous_data_ > 0 ? std::min(previous_data_, keep_limit_) : 0);
    // Falls back from the full room to the prefix alone, and drops the data only when even that
    // cannot be reserved.
    if (msg.data_kept && !reserve_data(msg, room) && !reserve_data(msg, plan.prefix.size())) drop_data(msg);
    if (msg.data_kept) msg.data.append(plan.prefix);
    msg.data_offset = msg.data.size();
    pending_ = std::move(msg);
    return NeedMore{};
  }
  // begin refuses data without a pending command, so pending_ is set here.
  auto& msg = *pending_;
  if (!h.last) return NeedMore{};
  // Holds the received length even when the data was dropped.
  previous_data_ = msg.data_length;
  DimseMessage out = std::move(msg);
  // The buffer is handed over in `out`, and reset gives its reserved bytes back to the budget.
  reset();
  return out;
}

MessageAssembler::Step MessageAssembler::feed(const Pdv& pdv) {
  auto dst = begin(PdvHeader{pdv.context_id, pdv.command, pdv.last, pdv.length});
  if (auto* f = std::get_if<ReceiveFailure>(&dst)) return std::move(*f);
  // A null destination means the bytes are dropped, so nothing is copied.
  if (auto* p = std::get<std::uint8_t*>(dst)) std::memcpy(p, pdv.data(), pdv.length);
  return end();
}

ReceiveOutcome receive_message(PdvQueue& queue, Association& assoc, MessageAssembler& assembler) {
  for (;;) {
    // pdu_left lives in the queue, so a PDU that carries PDVs past this message is continued on
    // the next call.
    if (queue.pdu_left == 0) {
      auto head = assoc.read_pdu_head();
      if (!head) return ReceiveFailure{head.error().text};
      switch (static_cast<PduType>(head->type)) {
        case PduType::PData:
          if (head->length == 0) {
            // A P-DATA-TF with an empty body is a protocol error and is aborted.
            assoc.abort(abort_pdu::kServiceProvider, abort_pdu::kInvalidParameter);
            return ReceiveFailure{"P-DATA-TF PDU without a PDV", true};
          }
          queue.pdu_left = head->length;
          break;
        case PduType::ReleaseRq:
          (void)assoc.skip_body(head->length);
          // Answered at once: releasing in turn would wait for an answer that never comes.
          (void)assoc.send_bytes(encode_release_rp());
          assoc.finish();
          return PeerReleased{};
        case PduType::Abort:
          assoc.finish();
          return PeerAborted{};
        default:
          // Any other PDU type fails without an A-ABORT.
          return ReceiveFailure{fmt::format("PACS ตอบผิดลำดับ ({})", describe_pdu(head->type, head->length))};
      }
    }
    std::uint8_t item[kPdvHead];
    std::size_t n = std::min(queue.pdu_left, kPdvHead);
    if (auto s = assoc.read_body(item, n); !s) return ReceiveFailure{s.error().text};
    auto h = parse_pdv_header(item, queue.pdu_left);
    if (!h) {
      assoc.abort(abort_pdu::kServiceProvider, abort_pdu::kInvalidParameter);
      return ReceiveFailure{h.error().text, true};
    }
    // The PDV's body is subtracted before it is read, leaving pdu_left at the start of the next
    // PDV.
    queue.pdu_left -= kPdvHead + h->length;
    auto dst = assembler.begin(*h);
    if (auto* f = std::get_if<ReceiveFailure>(&dst)) {
      if (f->protocol) assoc.abort(abort_pdu::kServiceProvider, abort_pdu::kReasonNotSpecified);
      return std::move(*f);
    }
    auto* into = std::get<std::uint8_t*>(dst);
    // A null destination reads past the body without keeping it.
    Status read = into ? assoc.read_body(into, h->length) : assoc.skip_body(h->length);
    if (!read) return ReceiveFailure{read.error().text};
    auto step = assembler.end();
    if (auto* msg = std::get_if<DimseMessage>(&step)) {
      // The idle clock is advanced only when a whole message has arrived.
      assoc.mark_progress();
      return std::move(*msg);
    }
    if (auto* f = std::get_if<ReceiveFailure>(&step)) {
      if (f->protocol) assoc.abort(abort_pdu::kServiceProvider, abort_pdu::kReasonNotSpecified);
      return std::move(*f);
    }
  }
}

ReceiveOutcome receive_message(PdvQueue& queue, Association& assoc) {
  // Without a planner or budget, every data set is kept up to kMaxDataBytes.
  MessageAssembler assembler([&assoc](std::uint8_t id) {
    for (const auto& c : assoc.contexts)
      if (c.id == id) return true;
    return false;
  });
  return receive_message(queue, assoc, assembler);
}

ReceiveOutcome receive_response(PdvQueue& queue, Association& assoc) {
  MessageAssembler assembler(
      [&assoc](std::uint8_t id) {
        for (const auto& c : assoc.contexts)
          if (c.id == id) return true;
        return false;
      },
      [](const CommandSet&, std::uint8_t) {
        // Every data set is read to its end and dropped, so no buffer is ever reserved.
        DataPlan plan;
        plan.keep = false;
        return plan;
      });
  return receive_message(queue, assoc, assembler);
}

Status send_message(Association& assoc, std::uint8_t context_id, std::span<const std::uint8_t> command,
                    std::optional<std::span<const std::uint8_t>> data) {
  // A fragment size of 0 would make the loop below send empty fragments forever, so it is refused
  // first.
  std::size_t f = fragment_size(assoc.peer_max_pdu);
  if (f == 0) return fail(fmt::format("the peer's maximum PDU length {} leaves no room for data", assoc.peer_max_pdu));
  auto send_parts = [&](std::span<const std::uint8_t> bytes, bool is_command) -> Status {
    std::size_t pos = 0;
    // The do-while sends one empty last fragment even for an empty span.
    do {
      std::size_t n = std::min(f, bytes.size() - pos);
      bool last = pos + n == bytes.size();
      auto part = bytes.subspan(pos, n);
      // Fragments have even length: a data set of odd length (a deflated
      // stream) ends with the NUL byte that pads it.
      ByteVec padded;
      // Only the last fragment is padded.
      if (last && n % 2) {
        padded.assign(part.begin(), part.end());
        padded.push_back(0);
        part = padded;
      }
      auto head = encode_pdv_header(context_id, is_command, last, part.size());
      if (auto s = assoc.send_two(head, part); !s) return s;
      pos += n;
    } while (pos < bytes.size());
    return done();
  };
  if (auto s = send_parts(command, true); !s) return s;
  if (data)
    if (auto s = send_parts(*data, false); !s) return s;
  // The peer's turn starts now: its idle clock too.
  assoc.mark_progress();
  return done();
}

const AcceptedContext* pick_context(const Association& assoc, std::string_view abstract_syntax) {
  for (const auto& c : assoc.contexts) {
    std::string_view as = c.abstract_syntax;
    while (!as.empty() && as.back() == '\0') as.remove_suffix(1);
    if (as == abstract_syntax) return &c;
  }
  return nullptr;
}

}  // namespace clv::dimse
