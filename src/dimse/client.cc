#include "dimse/client.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dctag.h>
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "dimse/dataset.h"
#include "dimse/filemeta.h"
#include "dimse/message.h"
#include "dimse/received_store.h"
#include "dimse/receiver.h"
#include "dimse/storage.h"
#include "windows/window_sets.h"

namespace clv::dimse {

using namespace std::chrono_literals;

namespace {

std::vector<std::string> uncompressed() { return {kExplicitLE, kImplicitLE}; }

std::string trim_ts(std::string_view ts) {
  while (!ts.empty() && (ts.back() == '\0' || ts.back() == ' ')) ts.remove_suffix(1);
  return std::string(ts);
}

}  // namespace

Result<std::unique_ptr<Association>> connect_node(const node::ValidNode& node, std::vector<ProposedContext> contexts,
                                                  std::vector<RoleSelection> roles, seconds read_timeout) {
  ConnectSettings s;
  s.host = node.host;
  s.port = node.port;
  s.calling_ae = node.own_aet;
  s.called_ae = node.aet;
  s.contexts = std::move(contexts);
  s.roles = std::move(roles);
  s.read_timeout = read_timeout;
  auto r = open_association(s);
  if (auto* f = std::get_if<ConnectFailure>(&r)) {
    if (f->kind == ConnectFailure::Rejected)
      return fail(fmt::format(
          "PACS ไม่รับการเชื่อมต่อ: ตรวจ AE title ของ PACS ({}) และของเครื่องนี้ ({}) ที่ลงทะเบียนไว้กับ PACS", node.aet,
          node.own_aet));
    return fail(fmt::format("เชื่อมต่อ PACS ที่ {}:{} ไม่ได้ ({})", node.host, node.port, f->text));
  }
  return std::move(std::get<0>(r));
}

Result<std::unique_ptr<Association>> open_find_association(const node::ValidNode& node) {
  return connect_node(node, {{0, kFindStudyRoot, uncompressed()}}, {}, 60s);
}

void release_and_close(Association& assoc) {
  if (!assoc.aborted()) (void)assoc.release();
  assoc.close();
}

// ---- verification

Status echo_node(const node::ValidNode& node) {
  auto assoc = connect_node(node, {{0, kVerification, uncompressed()}}, {}, 60s);
  if (!assoc) return assoc.error();
  auto& a = **assoc;
  const auto* ctx = pick_context(a, kVerification);
  if (!ctx) return fail("PACS ไม่รับคำสั่งทดสอบ (C-ECHO)");
  auto cmd = build_command({uid_el(command::kAffectedSopClassUid, kVerification),
                            u16_el(command::kCommandField, field::kCEchoRq), u16_el(command::kMessageId, 1),
                            u16_el(command::kCommandDataSetType, command::kNoDataSet)});
  if (auto s = send_message(a, ctx->id, cmd); !s) return s;
  PdvQueue queue;
  auto out = receive_message(queue, a);
  if (auto* f = std::get_if<ReceiveFailure>(&out)) return fail(f->text);
  release_and_close(a);
  if (!std::holds_alternative<DimseMessage>(out)) return fail("PACS ตัดการเชื่อมต่อ");
  const auto& rsp = std::get<DimseMessage>(out).command;
  if (rsp.command_field == field::kCEchoRsp && rsp.status == status::kSuccess) return done();
  return fail(fmt::format("PACS ตอบ C-ECHO ด้วยสถานะ {}", status_text(rsp)));
}

// ---- queries

Result<std::vector<std::unique_ptr<DcmDataset>>> run_find(Association& assoc, std::uint16_t message_id,
                                                          const std::string& level, const std::vector<QueryKey>& keys) {
  const auto* ctx = pick_context(assoc, kFindStudyRoot);
  if (!ctx) return fail("PACS ไม่รับการค้นหา (C-FIND, Study Root)");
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
  std::vector<std::unique_ptr<DcmDataset>> answers;
  PdvQueue queue;
  for (;;) {
    auto out = receive_message(queue, assoc);
    if (auto* f = std::get_if<ReceiveFailure>(&out)) return fail(f->text);
    if (!std::holds_alternative<DimseMessage>(out)) return fail("PACS ตัดการเชื่อมต่อระหว่างค้นหา");
    auto& msg = std::get<DimseMessage>(out);
    if (msg.command.command_field != field::kCFindRsp) continue;
    std::uint16_t st = msg.command.status;
    if (st == status::kPending || st == status::kPendingWarning) {
      if (!msg.has_data) continue;
      if (answers.size() >= kMaxFindAnswers) {
        // A flood of answers: stop the node and refuse rather than hold them all.
        auto cancel = build_command({uid_el(command::kAffectedSopClassUid, kFindStudyRoot),
                                     u16_el(command::kCommandField, field::kCCancelRq),
                                     u16_el(command::kMessageIdBeingRespondedTo, message_id),
                                     u16_el(command::kCommandDataSetType, command::kNoDataSet)});
        (void)send_message(assoc, ctx->id, cancel);
        return fail(fmt::format("PACS ส่งผลการค้นหามาเกิน {} รายการ: ค้นหาให้แคบลง", kMaxFindAnswers));
      }
      auto ds = decode_dataset(msg.data_set(), *xfer);
      if (!ds) return ds.error();
      if ((*ds)->tagExists(DCM_SpecificCharacterSet)) (void)(*ds)->convertToUTF8();
      answers.push_back(std::move(*ds));
      continue;
    }
    if (st == status::kSuccess || (st & status::kClassMask) == status::kWarningClass) return answers;
    return fail(fmt::format("PACS ค้นหาไม่สำเร็จ (สถานะ {})", status_text(msg.command)));
  }
}

// ---- retrieval

namespace {

struct ImagesInFlight {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> uids;
};

ImagesInFlight& in_flight() {
  static auto* f = new ImagesInFlight;  // never destroyed: detached threads may outlive exit
  return *f;
}

void end_image_flight(const std::string& uid) {
  auto& f = in_flight();
  {
    std::lock_guard lock(f.mu);
    f.uids.erase(uid);
  }
  f.cv.notify_all();
}

struct SeriesClassMemory {
  std::mutex mu;
  std::map<std::string, SeriesClass> map;
};

SeriesClassMemory& class_memory() {
  static auto* m = new SeriesClassMemory;  // never destroyed, as above
  return *m;
}

}  // namespace

void remember_series_class(const std::string& series_uid, SeriesClass entry) {
  auto& m = class_memory();
  std::lock_guard lock(m.mu);
  if (m.map.size() > 2000) m.map.clear();
  m.map[series_uid] = std::move(entry);
}

std::optional<SeriesClass> recall_series_class(const std::string& series_uid) {
  auto& m = class_memory();
  std::lock_guard lock(m.mu);
  auto it = m.map.find(series_uid);
  if (it == m.map.end()) return std::nullopt;
  return it->second;
}

std::size_t series_class_count() {
  auto& m = class_memory();
  std::lock_guard lock(m.mu);
  return m.map.size();
}

Result<ByteVec> build_retrieve_identifier(E_TransferSyntax xfer, const std::string& study, const std::string& series,
                                          const std::string& sop) {
  DcmDataset ds;
  ds.putAndInsertString(DCM_SOPInstanceUID, sop.c_str());
  ds.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
  ds.putAndInsertString(DCM_StudyInstanceUID, study.c_str());
  ds.putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
  return encode_dataset(ds, xfer);
}

Result<Bytes> retrieve_image(const RetrieveRequest& rq) {
  auto& f = in_flight();
  {
    std::unique_lock lock(f.mu);
    f.cv.wait(lock, [&] { return f.uids.count(rq.sop_uid) == 0; });
    f.uids.insert(rq.sop_uid);
  }
  struct EndFlight {
    const std::string& uid;
    ~EndFlight() { end_image_flight(uid); }
  } end{rq.sop_uid};

  auto open_count = [&] { return rq.host ? windows::count_open_windows(*rq.host, rq.set) : 1; };
  auto& store = ReceivedStore::get();
  int open = open_count();
  std::uint64_t generation;
  {
    std::lock_guard lock(store.mutex());
    if (auto bytes = store.take(EntryKind::Requested, rq.sop_uid, rq.label, open)) return std::move(*bytes);
    generation = store.generation(rq.set);
  }
  Status fetched = rq.node.is_move ? move_image(rq) : get_image(rq);
  open = open_count();
  std::lock_guard lock(store.mutex());
  if (store.generation(rq.set) != generation) {
    store.remove(EntryKind::Requested, rq.sop_uid);
    return fail("ปิดภาพไปแล้ว");
  }
  if (!fetched) {
    store.remove(EntryKind::Requested, rq.sop_uid);
    return fetched.error();
  }
  if (auto bytes = store.take(EntryKind::Requested, rq.sop_uid, rq.label, open)) return std::move(*bytes);
  return fail("PACS ไม่ได้ส่งภาพนี้มา");
}

namespace {

Status await_move_responses(Association& assoc, std::uint8_t ctx, const ByteVec& cmd, const ByteVec& identifier,
                            const std::string& own_aet) {
  if (auto s = send_message(assoc, ctx, cmd, std::span<const std::uint8_t>(identifier)); !s) return s;
  PdvQueue queue;
  for (;;) {
    auto out = receive_message(queue, assoc);
    if (auto* f = std::get_if<ReceiveFailure>(&out)) return fail(f->text);
    if (!std::holds_alternative<DimseMessage>(out)) return fail("PACS ตัดการเชื่อมต่อระหว่างส่งภาพ");
    const auto& rsp = std::get<DimseMessage>(out).command;
    if (rsp.command_field != field::kCMoveRsp) continue;
    std::uint16_t st = rsp.status;
    if (st == status::kPending || st == status::kPendingWarning) continue;
    if (st == status::kMoveDestinationUnknown)
      return fail(fmt::format(
          "PACS ไม่รู้จักเครื่องนี้ ({}): ให้ IT ลงทะเบียน AE title, IP และ port ของเครื่องนี้ใน PACS", own_aet));
    std::uint16_t failed = rsp.failed.value_or(0);
    if ((st == status::kSuccess || (st & status::kClassMask) == status::kWarningClass) && failed == 0) return done();
    return fail(fmt::format("PACS ส่งภาพไม่สำเร็จ (C-MOVE สถานะ {}, ไม่สำเร็จ {} ภาพ)", status_text(rsp), failed));
  }
}

}  // namespace

Status move_image(const RetrieveRequest& rq) {
  auto aet = running_receiver_aet();
  if (!aet) return fail("ดึงภาพแบบ C-MOVE ต้องเปิดตัวรับภาพของเครื่องนี้ก่อน (Settings › PACS)");
  if (*aet != rq.node.own_aet)
    return fail("AE title ของตัวรับภาพไม่ตรงกับที่ตั้งไว้: กดบันทึกใน Settings › PACS อีกครั้ง");
  auto assoc = connect_node(rq.node, {{0, kMoveStudyRoot, uncompressed()}}, {}, 300s);
  if (!assoc) return assoc.error();
  auto& a = **assoc;
  const auto* ctx = pick_context(a, kMoveStudyRoot);
  if (!ctx) return fail("PACS ไม่รับการดึงภาพแบบ C-MOVE: ลองตั้งเป็น C-GET");
  auto xfer = lookup_transfer_syntax(ctx->transfer_syntax);
  if (!xfer) return xfer.error();
  auto identifier = build_retrieve_identifier(*xfer, rq.study_uid, rq.series_uid, rq.sop_uid);
  if (!identifier) return identifier.error();
  auto cmd = build_command({uid_el(command::kAffectedSopClassUid, kMoveStudyRoot),
                            u16_el(command::kCommandField, field::kCMoveRq), u16_el(command::kMessageId, 1),
                            text_el(command::kMoveDestination, rq.node.own_aet),
                            u16_el(command::kPriority, command::kPriorityMedium),
                            u16_el(command::kCommandDataSetType, command::kDataSetPresent)});
  auto& store = ReceivedStore::get();
  {
    std::lock_guard lock(store.mutex());
    store.await(rq.sop_uid);
  }
  Status result = await_move_responses(a, ctx->id, cmd, *identifier, rq.node.own_aet);
  if (result) {
    for (int check = 0; check < 50; ++check) {
      {
        std::lock_guard lock(store.mutex());
        if (store.find(EntryKind::Requested, rq.sop_uid)) break;
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  {
    std::lock_guard lock(store.mutex());
    store.forget_awaited(rq.sop_uid);
  }
  release_and_close(a);
  return result;
}

namespace {

struct GetOutcome {
  enum Kind { Retrieved, NotDelivered, AttemptFailed } kind;
  std::string text;  // the last SOP class for Retrieved
};

GetOutcome get_attempt(const RetrieveRequest& rq, const std::vector<std::string_view>* classes) {
  std::vector<ProposedContext> contexts = {{0, kGetStudyRoot, uncompressed()}};
  std::vector<RoleSelection> roles;
  std::vector<std::string> all_ts(STORAGE_TRANSFER_SYNTAXES.begin(), STORAGE_TRANSFER_SYNTAXES.end());
  if (!classes) {
    for (auto c : STORAGE_SOP_CLASSES) {
      contexts.push_back({0, std::string(c), all_ts});
      roles.push_back({std::string(c), 0, 1});
    }
  } else {
    for (auto c : *classes) {
      for (const auto& ts : all_ts) contexts.push_back({0, std::string(c), {ts}});
      roles.push_back({std::string(c), 0, 1});
    }
  }
  auto assoc = connect_node(rq.node, std::move(contexts), std::move(roles), 300s);
  if (!assoc) return {GetOutcome::AttemptFailed, assoc.error().text};
  auto& a = **assoc;
  const auto* ctx = pick_context(a, kGetStudyRoot);
  if (!ctx) return {GetOutcome::AttemptFailed, "PACS ไม่รับการดึงภาพแบบ C-GET: ลองตั้งเป็น C-MOVE"};
  auto xfer = lookup_transfer_syntax(ctx->transfer_syntax);
  if (!xfer) return {GetOutcome::AttemptFailed, xfer.error().text};
  auto identifier = build_retrieve_identifier(*xfer, rq.study_uid, rq.series_uid, rq.sop_uid);
  if (!identifier) return {GetOutcome::AttemptFailed, identifier.error().text};
  auto cmd = build_command({uid_el(command::kAffectedSopClassUid, kGetStudyRoot),
                            u16_el(command::kCommandField, field::kCGetRq), u16_el(command::kMessageId, 1),
                            u16_el(command::kPriority, command::kPriorityMedium),
                            u16_el(command::kCommandDataSetType, command::kDataSetPresent)});
  auto& store = ReceivedStore::get();
  {
    std::lock_guard lock(store.mutex());
    store.await(rq.sop_uid);
  }
  std::string last_class;
  GetOutcome outcome{GetOutcome::AttemptFailed, {}};
  if (auto s = send_message(a, ctx->id, cmd, std::span<const std::uint8_t>(*identifier)); !s) {
    outcome.text = s.error().text;
  } else {
    auto* ap = &a;
    MessageAssembler assembler(
        [ap](std::uint8_t id) {
          for (const auto& c : ap->contexts)
            if (c.id == id) return true;
          return false;
        },
        store_planner(a), &receive_budget());
    PdvQueue queue;
    for (;;) {
      auto out = receive_message(queue, a, assembler);
      if (auto* f = std::get_if<ReceiveFailure>(&out)) {
        outcome.text = f->text;
        break;
      }
      if (!std::holds_alternative<DimseMessage>(out)) {
        outcome.text = "PACS ตัดการเชื่อมต่อระหว่างส่งภาพ";
        break;
      }
      auto& msg = std::get<DimseMessage>(out);
      if (msg.command.command_field == field::kCStoreRq) {
        last_class = msg.command.affected_sop_class;
        auto stored = store_request(a, msg);
        if (auto s = send_message(a, msg.context_id, store_response(msg.command, stored.status)); !s) {
          outcome.text = s.error().text;
          break;
        }
        continue;
      }
      if (msg.command.command_field != field::kCGetRsp) continue;
      if (msg.command.status == status::kPending || msg.command.status == status::kPendingWarning) continue;
      std::lock_guard lock(store.mutex());
      if (store.find(EntryKind::Requested, rq.sop_uid))
        outcome = {GetOutcome::Retrieved, last_class};
      else
        outcome = {GetOutcome::NotDelivered,
                   fmt::format("PACS ส่งภาพไม่สำเร็จ (C-GET สถานะ {})", status_text(msg.command))};
      break;
    }
  }
  {
    std::lock_guard lock(store.mutex());
    store.forget_awaited(rq.sop_uid);
  }
  release_and_close(a);
  return outcome;
}

}  // namespace

Status get_image(const RetrieveRequest& rq) {
  auto remembered = recall_series_class(rq.series_uid);
  if (remembered && remembered->sop_class) {
    std::vector<std::string_view> one = {*remembered->sop_class};
    auto o = get_attempt(rq, &one);
    if (o.kind == GetOutcome::Retrieved) return done();
    return fail(o.text);
  }
  auto general = get_attempt(rq, nullptr);
  if (general.kind == GetOutcome::Retrieved) return done();
  if (remembered || general.kind == GetOutcome::AttemptFailed) return fail(general.text);

  std::vector<std::string> learned;
  if (auto q = open_find_association(rq.node)) {
    auto answers = run_find(**q, 1, "IMAGE",
                            {{0x0020, 0x000D, "UI", rq.study_uid},
                             {0x0020, 0x000E, "UI", rq.series_uid},
                             {0x0008, 0x0018, "UI", rq.sop_uid},
                             {0x0008, 0x0016, "UI", ""}});
    if (answers) {
      release_and_close(**q);
      for (auto& ds : *answers) {
        std::string cls = element_text(*ds, 0x0008, 0x0016);
        if (node::is_valid_uid(cls)) {
          learned.push_back(cls);
          break;
        }
      }
    }
  }
  std::vector<std::string_view> candidates;
  if (!learned.empty()) candidates.push_back(learned.front());
  else candidates.assign(STORAGE_SOP_CLASSES.begin(), STORAGE_SOP_CLASSES.end());
  for (std::size_t at = 0; at < candidates.size(); at += 7) {
    std::vector<std::string_view> group(candidates.begin() + static_cast<long>(at),
                                        candidates.begin() + static_cast<long>(std::min(at + 7, candidates.size())));
    auto o = get_attempt(rq, &group);
    if (o.kind == GetOutcome::Retrieved) {
      remember_series_class(rq.series_uid, {o.text});
      return done();
    }
    if (o.kind == GetOutcome::AttemptFailed) return fail(o.text);
  }
  remember_series_class(rq.series_uid, {std::nullopt});
  return fail(general.text);
}

// ---- sending

Status store_file_to_node(const node::ValidNode& node, const Bytes& file) {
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
  std::vector<ProposedContext> contexts = {{0, c, {t}}};
  if (t == kImplicitLE || t == kExplicitLE) contexts.push_back({0, c, uncompressed()});
  auto assoc = connect_node(node, std::move(contexts), {}, 60s);
  if (!assoc) return assoc.error();
  auto& a = **assoc;
  const auto* ctx = pick_context(a, c);
  if (!ctx) return fail("PACS ไม่รับภาพชนิดนี้ (หรือแบบบีบอัดนี้)");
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
  auto out = receive_message(queue, a);
  if (auto* f = std::get_if<ReceiveFailure>(&out)) return fail(f->text);
  release_and_close(a);
  if (!std::holds_alternative<DimseMessage>(out)) return fail("PACS ตัดการเชื่อมต่อ");
  const auto& rsp = std::get<DimseMessage>(out).command;
  if (rsp.command_field == field::kCStoreRsp &&
      (rsp.status == status::kSuccess || (rsp.status & status::kClassMask) == status::kWarningClass))
    return done();
  return fail(fmt::format("PACS ไม่รับภาพ (สถานะ {})", status_text(rsp)));
}

}  // namespace clv::dimse
