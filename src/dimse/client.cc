/*
 * Opens associations to a PACS node and runs single exchanges on them: verification, a study-root
 * C-FIND and one C-STORE. Every connection goes through open_patiently, which retries a busy or
 * unreached node within limits, and then association_or_text, which turns a failure into the
 * user's text. Queries and echoes first release idle series associations to the same node. Echo
 * and store release and close their own association, while run_find leaves that to its caller.
 */
#include "dimse/client.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dctag.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "dimse/dataset.h"
#include "dimse/filemeta.h"
#include "dimse/message.h"
#include "dimse/series_fetch.h"
#include "dimse/storage.h"

namespace clv::dimse {

using namespace std::chrono_literals;

namespace {

// Offered for verification, queries and uncompressed objects, with explicit VR little endian
// listed first.
std::vector<std::string> uncompressed() { return {kExplicitLE, kImplicitLE}; }

// A node that takes neither the object's class nor its encoding: told apart
// from a node that cannot be reached.
constexpr std::string_view kNotThisKindOfImage = "PACS ไม่รับภาพชนิดนี้ (หรือแบบบีบอัดนี้)";

// Trailing NUL or space padding on a peer's UID would otherwise make a comparison with the file's
// syntax fail and force a needless re-encoding.
std::string trim_ts(std::string_view ts) {
  while (!ts.empty() && (ts.back() == '\0' || ts.back() == ' ')) ts.remove_suffix(1);
  return std::string(ts);
}

ConnectSettings settings_of(const node::ValidNode& node, std::vector<ProposedContext> contexts,
                            std::vector<RoleSelection> roles, seconds read_timeout) {
  ConnectSettings s;
  s.host = node.host;
  s.port = node.port;
  s.calling_ae = node.own_aet;
  s.called_ae = node.aet;
  s.contexts = std::move(contexts);
  s.roles = std::move(roles);
  s.read_timeout = read_timeout;
  return s;
}

// A node at its limit of associations: told apart from one that does not
// know this workstation, which the AE title text is for.
constexpr std::string_view kBusyText = "PACS ไม่ว่าง: รับการเชื่อมต่อเต็มจำนวนแล้ว ลองใหม่อีกครั้งในอีกสักครู่";

// Each failure kind has its own rule. Busy is retried every 250 ms for up to 10 s from the first
// attempt, and only when patience.busy is set. Other is retried every 50 ms while under
// patience.unreached, so the default of 0 allows a single attempt. Rejected and NoContext return
// at once.
ConnectResult open_patiently(const ConnectSettings& settings, ConnectPatience patience) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto r = open_association(settings);
  for (;;) {
    auto* f = std::get_if<ConnectFailure>(&r);
    if (!f) return r;
    // The wait is measured from the first attempt, so the time spent inside each connect attempt
    // also counts against the window.
    auto waited = Clock::now() - start;
    if (f->kind == ConnectFailure::Busy && patience.busy && waited < kBusyRetryWindow)
      std::this_thread::sleep_for(kBusyRetryEvery);
    else if (f->kind == ConnectFailure::Other && waited < patience.unreached)
      std::this_thread::sleep_for(kUnreachedRetryEvery);
    else
      return r;
    r = open_association(settings);
  }
}

// Busy and Rejected get fixed texts, and the Rejected text names both AE titles to check.
// NoContext uses the caller's text only when one is given; otherwise it falls through to the
// generic text with host, port and the failure's own text.
Result<std::unique_ptr<Association>> association_or_text(ConnectResult r, const node::ValidNode& node,
                                                         std::string_view no_context_text) {
  if (auto* f = std::get_if<ConnectFailure>(&r)) {
    if (f->kind == ConnectFailure::Busy) return fail(std::string(kBusyText));
    if (f->kind == ConnectFailure::Rejected)
      return fail(fmt::format(
          "PACS ไม่รับการเชื่อมต่อ: ตรวจ AE title ของ PACS ({}) และของเครื่องนี้ ({}) ที่ลงทะเบียนไว้กับ PACS", node.aet,
          node.own_aet));
    if (f->kind == ConnectFailure::NoContext && !no_context_text.empty()) return fail(std::string(no_context_text));
    return fail(fmt::format("เชื่อมต่อ PACS ที่ {}:{} ไม่ได้ ({})", node.host, node.port, f->text));
  }
  return std::move(std::get<0>(r));
}

// A query's or an echo's association. A series association kept open to the
// node for the images that may follow is released first; a node that serves
// one association at a time may listen again only a moment after that one
// has ended, so a connection it turns away then is tried again for a while.
Result<std::unique_ptr<Association>> connect_beside_series(const node::ValidNode& node,
                                                           std::vector<ProposedContext> contexts) {
  bool released = release_idle_series_links(node);
  ConnectPatience patience;
  // When no series link was released, unreached stays 0 and a refused connection fails at once.
  if (released) patience.unreached = kSeriesLinger;
  return association_or_text(open_patiently(settings_of(node, std::move(contexts), {}, 60s), patience), node, {});
}

}  // namespace

Result<std::unique_ptr<Association>> connect_node(const node::ValidNode& node, std::vector<ProposedContext> contexts,
                                                  std::vector<RoleSelection> roles, seconds read_timeout,
                                                  std::string_view no_context_text, ConnectPatience patience) {
  return association_or_text(
      open_patiently(settings_of(node, std::move(contexts), std::move(roles), read_timeout), patience), node,
      no_context_text);
}

Result<std::unique_ptr<Association>> open_find_association(const node::ValidNode& node) {
  return connect_beside_series(node, {{0, kFindStudyRoot, uncompressed()}});
}

// Release is skipped after an abort. Close runs in either case.
void release_and_close(Association& assoc) {
  if (!assoc.aborted()) (void)assoc.release();
  assoc.close();
}

// ---- verification

Status echo_node(const node::ValidNode& node) {
  auto assoc = connect_beside_series(node, {{0, kVerification, uncompressed()}});
  if (!assoc) return assoc.error();
  auto& a = **assoc;
  // The node may accept the association yet refuse the verification context, so the accepted
  // context is looked up rather than assumed.
  const auto* ctx = pick_context(a, kVerification);
  if (!ctx) return fail("PACS ไม่รับคำสั่งทดสอบ (C-ECHO)");
  auto cmd = build_command({uid_el(command::kAffectedSopClassUid, kVerification),
                            u16_el(command::kCommandField, field::kCEchoRq), u16_el(command::kMessageId, 1),
                            u16_el(command::kCommandDataSetType, command::kNoDataSet)});
  if (auto s = send_message(a, ctx->id, cmd); !s) return s;
  PdvQueue queue;
  auto out = receive_response(queue, a);
  if (auto* f = std::get_if<ReceiveFailure>(&out)) return fail(f->text);
  // The association is released before the response is judged, so a failing status still leaves it
  // closed.
  release_and_close(a);
  if (!std::holds_alternative<DimseMessage>(out)) return fail("PACS ตัดการเชื่อมต่อ");
  const auto& rsp = std::get<DimseMessage>(out).command;
  if (rsp.command_field == field::kCEchoRsp && rsp.status == status::kSuccess) return done();
  return fail(fmt::format("PACS ตอบ C-ECHO ด้วยสถานะ {}", status_text(rsp)));
}

// ---- queries

Result<std::vector<FindAnswer>> run_find(Association& assoc, std::uint16_t message_id, const std::string& level,
                                         const std::vector<QueryKey>& keys, AnswerBudget& budget) {
  const auto* ctx = pick_context(assoc, kFindStudyRoot);
  if (!ctx) return fail("PACS ไม่รับการค้นหา (C-FIND, Study Root)");
  // The identifier is encoded in the transfer syntax the node accepted for this context, and the
  // answers are read back in that same syntax.
  auto xfer = lookup_transfer_syntax(ctx->transfer_syntax);
  if (!xfer) return xfer.error();
  DcmDataset identifier;
  identifier.putAndInsertString(DCM_QueryRetrieveLevel, level.c_str());
  for (const auto& k : keys) {
    DcmTag tag(k.group, k.element, DcmVR(k.vr));
    OFCondition c = identifier.putAndInsertString(tag, k.value.c_str());
    if (c.bad()) return fail(c.text());
  }
  auto encoded = encode_dataset(identifier, *xfer);
  if (!encoded) return encoded.error();
  auto cmd = build_command({uid_el(command::kAffectedSopClassUid, kFindStudyRoot),
                            u16_el(command::kCommandField, field::kCFindRq), u16_el(command::kMessageId, message_id),
                            u16_el(command::kPriority, command::kPriorityMedium),
                            u16_el(command::kCommandDataSetType, command::kDataSetPresent)});
  if (auto s = send_message(assoc, ctx->id, cmd, std::span<const std::uint8_t>(*encoded)); !s) return s.error();
  std::vector<FindAnswer> answers;
  PdvQueue queue;
  MessageAssembler assembler(
      [&assoc](std::uint8_t id) {
        for (const auto& c : assoc.contexts)
          if (c.id == id) return true;
        return false;
      },
      find_answer_planner());
  for (;;) {
    auto out = receive_message(queue, assoc, assembler);
    if (auto* f = std::get_if<ReceiveFailure>(&out)) return fail(f->text);
    if (!std::holds_alternative<DimseMessage>(out)) return fail("PACS ตัดการเชื่อมต่อระหว่างค้นหา");
    auto& msg = std::get<DimseMessage>(out);
    // Messages other than C-FIND-RSP are skipped and do not end the exchange.
    if (msg.command.command_field != field::kCFindRsp) continue;
    std::uint16_t st = msg.command.status;
    if (st == status::kPending || st == status::kPendingWarning) {
      if (!msg.has_data) continue;
      auto answer = read_find_answer(msg.data_set(), *xfer, keys);
      if (!answer) return answer.error();
      // What the list of answers itself takes counts too: it doubles when full.
      std::size_t grows = answers.size() == answers.capacity() ? std::max<std::size_t>(answers.capacity(), 1) : 0;
      if (!budget.take(answer->held_bytes() + grows * sizeof(FindAnswer))) {
        // Stopped without a C-CANCEL: the caller closes the association.
        return fail(answers_too_large_text(budget));
      }
      answers.push_back(std::move(*answer));
      continue;
    }
    // Success or any warning-class status returns the answers gathered so far. Every other final
    // status discards them.
    if (st == status::kSuccess || (st & status::kClassMask) == status::kWarningClass) return answers;
    return fail(fmt::format("PACS ค้นหาไม่สำเร็จ (สถานะ {})", status_text(msg.command)));
  }
}

Result<std::vector<FindAnswer>> run_find(Association& assoc, std::uint16_t message_id, const std::string& level,
                                         const std::vector<QueryKey>& keys) {
  AnswerBudget budget;
  return run_find(assoc, message_id, level, keys, budget);
}

// ---- sending

Status store_file_to_node(const node::ValidNode& node, const Bytes& file) {
  // The Part 10 meta header is required: its group end marks where the data set begins, and it
  // supplies the SOP class, instance and transfer syntax.
  auto span = file.span();
  auto d = find_meta_group_end(span);
  if (!d) return fail("ไฟล์นี้ไม่มีส่วนหัว DICOM (Part 10): ส่งไม่ได้");
  auto meta = read_file_meta(span, *d);
  if (!meta) return meta.error();
  const std::string& c = meta->sop_class;
  const std::string& i = meta->sop_instance;
  const std::string& t = meta->transfer_syntax;
  if (!node::is_valid_uid(c)) return fail(node::bad_uid_text(c));
  if (!node::is_valid_uid(i)) return fail(node::bad_uid_text(i));
  // The first context offers the file's own syntax. For an uncompressed file, a second context
  // offers both uncompressed syntaxes, so a node that prefers the other one can still take it. A
  // compressed file is only ever offered in its own syntax.
  std::vector<ProposedContext> contexts = {{0, c, {t}}};
  if (t == kImplicitLE || t == kExplicitLE) contexts.push_back({0, c, uncompressed()});
  auto assoc = connect_node(node, std::move(contexts), {}, 60s, kNotThisKindOfImage);
  if (!assoc) return assoc.error();
  auto& a = **assoc;
  const auto* ctx = pick_context(a, c);
  if (!ctx) return fail(std::string(kNotThisKindOfImage));
  // Example: an implicit VR little endian file sent to a node that accepted only explicit VR
  // little endian is decoded and re-encoded below. When the accepted syntax equals the file's, the
  // bytes go out unchanged.
  std::string accepted = trim_ts(ctx->transfer_syntax);
  std::span<const std::uint8_t> data = span.subspan(*d);
  ByteVec reencoded;
  if (accepted != t) {
    auto from = lookup_transfer_syntax(t);
    if (!from) return from.error();
    auto ds = decode_dataset(data, *from);
    if (!ds) return ds.error();
    auto to = lookup_transfer_syntax(accepted);
    if (!to) return to.error();
    auto out = encode_dataset(**ds, *to);
    if (!out) return out.error();
    reencoded = std::move(*out);
    data = reencoded;
  }
  auto cmd = build_command({uid_el(command::kAffectedSopClassUid, c), u16_el(command::kCommandField, field::kCStoreRq),
                            u16_el(command::kMessageId, 1), u16_el(command::kPriority, command::kPriorityMedium),
                            u16_el(command::kCommandDataSetType, command::kDataSetPresent),
                            uid_el(command::kAffectedSopInstanceUid, i)});
  if (auto s = send_message(a, ctx->id, cmd, data); !s) return s;
  PdvQueue queue;
  auto out = receive_response(queue, a);
  if (auto* f = std::get_if<ReceiveFailure>(&out)) return fail(f->text);
  release_and_close(a);
  if (!std::holds_alternative<DimseMessage>(out)) return fail("PACS ตัดการเชื่อมต่อ");
  const auto& rsp = std::get<DimseMessage>(out).command;
  // A warning-class status still means the node stored the object, so it counts as success.
  if (rsp.command_field == field::kCStoreRsp &&
      (rsp.status == status::kSuccess || (rsp.status & status::kClassMask) == status::kWarningClass))
    return done();
  return fail(fmt::format("PACS ไม่รับภาพ (สถานะ {})", status_text(rsp)));
}

}  // namespace clv::dimse
