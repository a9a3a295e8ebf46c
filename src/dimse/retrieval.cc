#include "dimse/retrieval.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "dimse/client.h"
#include "dimse/dataset.h"
#include "dimse/received_store.h"
#include "dimse/receiver.h"
#include "dimse/series_fetch.h"
#include "dimse/storage.h"
#include "windows/window_sets.h"

namespace clv::dimse {

using namespace std::chrono_literals;

namespace {

std::vector<std::string> uncompressed() { return {kExplicitLE, kImplicitLE}; }

// Retrieval waits longer for a read than queries: a node may take minutes to
// find an image before it answers.
constexpr auto kRetrieveReadTimeout = 300s;
constexpr auto kWriteTimeout = 60s;

using Clock = std::chrono::steady_clock;

std::string exchange_limit_text(std::chrono::seconds limit) {
  return fmt::format("PACS ส่งภาพไม่จบภายใน {} วินาที (ตอบแต่ว่ากำลังส่ง): หยุดรอแล้ว ลองใหม่อีกครั้ง", limit.count());
}

// The overall limit of one exchange, kept by shortening each read to what is
// left of it. A read that ends by the limit, or a message that comes after it,
// ends the exchange; the association is then aborted, not released, as the
// node is still busy with the request.
struct ExchangeClock {
  explicit ExchangeClock(std::size_t images) : limit(exchange_limit(images)), deadline(Clock::now() + limit) {}
  // Before a read: false when the limit has passed.
  bool arm(Association& a) const {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    // Rounded up, so that a read ended by the window ends past the deadline.
    a.set_timeouts(std::min<std::chrono::milliseconds>(left + kPastDeadline, kRetrieveReadTimeout), kWriteTimeout);
    return true;
  }
  static constexpr std::chrono::milliseconds kPastDeadline{5};
  bool passed() const { return Clock::now() >= deadline; }
  std::string give_up(Association& a) const {
    a.abort();
    return exchange_limit_text(limit);
  }
  std::chrono::seconds limit;
  Clock::time_point deadline;
};

// How the storage contexts of a C-GET association are proposed, for each class.
enum class GetContexts {
  General,      // one context offering every syntax, in the table's order
  PerSyntax,    // one context per syntax, in the table's order
  OneSyntax,    // one context of a single syntax
  SyntaxFirst,  // a context of a single syntax, then one per other syntax
};

std::vector<std::string_view> compressed_syntaxes() {
  std::vector<std::string_view> out;
  for (auto ts : STORAGE_TRANSFER_SYNTAXES)
    if (ts != kExplicitLE && ts != kImplicitLE) out.push_back(ts);
  return out;
}

// The C-MOVE wait for images that the final response announced: 50 looks at
// the store, 100 ms apart.
constexpr int kArrivalChecks = 50;
constexpr auto kArrivalPause = 100ms;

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

std::string join_uids(const std::vector<std::string>& uids) {
  std::string out;
  for (const auto& u : uids) {
    if (!out.empty()) out += '\\';
    out += u;
  }
  return out;
}

void await_all(const std::vector<std::string>& uids) {
  auto& store = ReceivedStore::get();
  std::lock_guard lock(store.mutex());
  for (const auto& u : uids) store.await(u);
}

void forget_all(const std::vector<std::string>& uids) {
  auto& store = ReceivedStore::get();
  std::lock_guard lock(store.mutex());
  for (const auto& u : uids) store.forget_awaited(u);
}

std::vector<bool> delivered(const std::vector<std::string>& uids) {
  auto& store = ReceivedStore::get();
  std::lock_guard lock(store.mutex());
  std::vector<bool> out;
  for (const auto& u : uids) out.push_back(store.find(EntryKind::Requested, u) != nullptr);
  return out;
}

std::optional<std::size_t> index_of(const std::vector<std::string>& uids, const std::string& uid) {
  auto it = std::find(uids.begin(), uids.end(), uid);
  if (it == uids.end()) return std::nullopt;
  return static_cast<std::size_t>(it - uids.begin());
}

bool all_of(const std::vector<bool>& v) { return std::all_of(v.begin(), v.end(), [](bool b) { return b; }); }

Status await_move_responses(Association& assoc, std::uint8_t ctx, const ByteVec& cmd, const ByteVec& identifier,
                            const std::string& own_aet, std::size_t images, bool& sent, bool& answered,
                            std::optional<std::uint16_t>& completed) {
  ExchangeClock clock(images);
  if (auto s = send_message(assoc, ctx, cmd, std::span<const std::uint8_t>(identifier)); !s) return s;
  sent = true;
  PdvQueue queue;
  for (;;) {
    if (!clock.arm(assoc)) return fail(clock.give_up(assoc));
    auto out = receive_response(queue, assoc);
    if (auto* f = std::get_if<ReceiveFailure>(&out)) return fail(clock.passed() ? clock.give_up(assoc) : f->text);
    if (!std::holds_alternative<DimseMessage>(out)) return fail("PACS ตัดการเชื่อมต่อระหว่างส่งภาพ");
    answered = true;
    const auto& rsp = std::get<DimseMessage>(out).command;
    if (rsp.command_field != field::kCMoveRsp) continue;
    std::uint16_t st = rsp.status;
    if (st == status::kPending || st == status::kPendingWarning) continue;
    if (st == status::kMoveDestinationUnknown)
      return fail(fmt::format(
          "PACS ไม่รู้จักเครื่องนี้ ({}): ให้ IT ลงทะเบียน AE title, IP และ port ของเครื่องนี้ใน PACS", own_aet));
    completed = rsp.completed;
    std::uint16_t failed = rsp.failed.value_or(0);
    if ((st == status::kSuccess || (st & status::kClassMask) == status::kWarningClass) && failed == 0) return done();
    return fail(fmt::format("PACS ส่งภาพไม่สำเร็จ (C-MOVE สถานะ {}, ไม่สำเร็จ {} ภาพ)", status_text(rsp), failed));
  }
}

// The GET context, then the storage contexts of `classes` (none: every
// storage class) in the form `how` says, `syntax` being the single one of
// OneSyntax and SyntaxFirst. At most 1 + 7 x 17 = 120 contexts (PerSyntax,
// 7 classes) or 1 + 37 = 38: within an association's kMaxPresentationContexts.
std::vector<ProposedContext> get_contexts(const std::vector<std::string_view>* classes, GetContexts how,
                                          std::string_view syntax) {
  std::vector<ProposedContext> contexts = {{0, kGetStudyRoot, uncompressed()}};
  std::vector<std::string> all_ts(STORAGE_TRANSFER_SYNTAXES.begin(), STORAGE_TRANSFER_SYNTAXES.end());
  std::vector<std::string_view> every(STORAGE_SOP_CLASSES.begin(), STORAGE_SOP_CLASSES.end());
  for (auto c : classes ? *classes : every) {
    std::string cls(c);
    switch (how) {
      case GetContexts::General:
        contexts.push_back({0, cls, all_ts});
        break;
      case GetContexts::OneSyntax:
        contexts.push_back({0, cls, {std::string(syntax)}});
        break;
      case GetContexts::SyntaxFirst:
        contexts.push_back({0, cls, {std::string(syntax)}});
        for (const auto& ts : all_ts)
          if (ts != syntax) contexts.push_back({0, cls, {ts}});
        break;
      case GetContexts::PerSyntax:
        for (const auto& ts : all_ts) contexts.push_back({0, cls, {ts}});
        break;
    }
  }
  return contexts;
}

Result<RetrieveLink> open_get_link_for(const node::ValidNode& node, const std::vector<std::string_view>* classes,
                                       GetContexts how, std::string_view syntax, ConnectPatience patience) {
  std::vector<RoleSelection> roles;
  std::vector<std::string_view> every(STORAGE_SOP_CLASSES.begin(), STORAGE_SOP_CLASSES.end());
  for (auto c : classes ? *classes : every) roles.push_back({std::string(c), 0, 1});
  auto assoc = connect_node(node, get_contexts(classes, how, syntax), std::move(roles), kRetrieveReadTimeout, {},
                            patience);
  if (!assoc) return assoc.error();
  const auto* ctx = pick_context(**assoc, kGetStudyRoot);
  if (!ctx) return fail("PACS ไม่รับการดึงภาพแบบ C-GET: ลองตั้งเป็น C-MOVE");
  auto xfer = lookup_transfer_syntax(ctx->transfer_syntax);
  if (!xfer) return xfer.error();
  RetrieveLink link;
  link.context_id = ctx->id;
  link.xfer = *xfer;
  link.assoc = std::move(*assoc);
  auto* a = link.assoc.get();
  link.assembler = std::make_unique<MessageAssembler>(
      [a](std::uint8_t id) {
        for (const auto& c : a->contexts)
          if (c.id == id) return true;
        return false;
      },
      store_planner(*a), &receive_budget());
  return link;
}

// One C-GET attempt for one image on an association of its own. An attempt
// that follows another to the node waits a moment for a node that listens
// again only once the last association has ended.
Exchange get_attempt(const RetrieveRequest& rq, const std::vector<std::string_view>* classes, GetContexts how,
                     std::string_view syntax = {}, bool follows = false) {
  ConnectPatience patience;
  if (follows) patience.unreached = kSeriesLinger;
  auto link = open_get_link_for(rq.node, classes, how, syntax, patience);
  if (!link) return Exchange{false, link.error().text, {}, {}, {false}};
  auto out = get_exchange(*link, rq.study_uid, rq.series_uid, {rq.sop_uid});
  link->close();
  return out;
}

bool retrieved(const Exchange& e) { return !e.failure && !e.delivered.empty() && e.delivered.front(); }
std::string failure_text(const Exchange& e) { return e.failure ? *e.failure : e.final_text; }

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
  Status fetched = fetch_in_series(rq);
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

void RetrieveLink::close() {
  if (assoc) release_and_close(*assoc);
  assembler.reset();
  assoc.reset();
}

Status check_move_destination(const node::ValidNode& node) {
  auto aet = running_receiver_aet();
  if (!aet) return fail("ดึงภาพแบบ C-MOVE ต้องเปิดตัวรับภาพของเครื่องนี้ก่อน (Settings › PACS)");
  if (*aet != node.own_aet) return fail("AE title ของตัวรับภาพไม่ตรงกับที่ตั้งไว้: กดบันทึกใน Settings › PACS อีกครั้ง");
  return done();
}

Result<RetrieveLink> open_move_link(const node::ValidNode& node) {
  auto assoc = connect_node(node, {{0, kMoveStudyRoot, uncompressed()}}, {}, 300s);
  if (!assoc) return assoc.error();
  const auto* ctx = pick_context(**assoc, kMoveStudyRoot);
  if (!ctx) return fail("PACS ไม่รับการดึงภาพแบบ C-MOVE: ลองตั้งเป็น C-GET");
  auto xfer = lookup_transfer_syntax(ctx->transfer_syntax);
  if (!xfer) return xfer.error();
  RetrieveLink link;
  link.context_id = ctx->id;
  link.xfer = *xfer;
  link.assoc = std::move(*assoc);
  return link;
}

Result<RetrieveLink> open_get_link(const node::ValidNode& node, const std::optional<SeriesClass>& form,
                                   bool busy_retry) {
  ConnectPatience patience;
  patience.busy = busy_retry;
  Result<RetrieveLink> link = fail("");
  if (form && form->sop_class) {
    std::vector<std::string_view> one = {*form->sop_class};
    link = form->syntax ? open_get_link_for(node, &one, GetContexts::SyntaxFirst, *form->syntax, patience)
                        : open_get_link_for(node, &one, GetContexts::PerSyntax, {}, patience);
  } else {
    link = open_get_link_for(node, nullptr, GetContexts::General, {}, patience);
  }
  if (link) link->form = form;
  return link;
}

std::chrono::seconds exchange_limit(std::size_t images) {
  if (const char* env = std::getenv("CLV_DIMSE_EXCHANGE_SECONDS")) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && v > 0) return std::chrono::seconds(v);
  }
  return kExchangeTimeBase + kExchangeTimePerImage * static_cast<long>(std::max<std::size_t>(images, 1));
}

Exchange move_exchange(RetrieveLink& link, const node::ValidNode& node, const std::string& study,
                       const std::string& series, const std::vector<std::string>& uids) {
  Exchange out;
  out.delivered.assign(uids.size(), false);
  auto identifier = build_retrieve_identifier(link.xfer, study, series, join_uids(uids));
  if (!identifier) {
    link.assoc->close();  // nothing was asked: closed without a release
    out.failure = identifier.error().text;
    return out;
  }
  auto cmd = build_command({uid_el(command::kAffectedSopClassUid, kMoveStudyRoot),
                            u16_el(command::kCommandField, field::kCMoveRq), u16_el(command::kMessageId, 1),
                            text_el(command::kMoveDestination, node.own_aet),
                            u16_el(command::kPriority, command::kPriorityMedium),
                            u16_el(command::kCommandDataSetType, command::kDataSetPresent)});
  await_all(uids);
  std::optional<std::uint16_t> completed;
  Status result =
      await_move_responses(*link.assoc, link.context_id, cmd, *identifier, node.own_aet, uids.size(), out.sent,
                           out.answered, completed);
  if (result) {
    // The images come on the receiver's associations; the association stays
    // open meanwhile. For a list, the node's count of images it sent ends the
    // wait once that many are here: the rest are not coming.
    for (int check = 0; check < kArrivalChecks; ++check) {
      out.delivered = delivered(uids);
      if (all_of(out.delivered)) break;
      auto here = static_cast<std::size_t>(std::count(out.delivered.begin(), out.delivered.end(), true));
      if (uids.size() > 1 && completed && here >= *completed) break;
      std::this_thread::sleep_for(kArrivalPause);
    }
  } else {
    out.failure = result.error().text;
    out.delivered = delivered(uids);
  }
  forget_all(uids);
  return out;
}

Exchange get_exchange(RetrieveLink& link, const std::string& study, const std::string& series,
                      const std::vector<std::string>& uids, const std::function<void(std::size_t)>& on_stored) {
  Exchange out;
  out.delivered.assign(uids.size(), false);
  auto identifier = build_retrieve_identifier(link.xfer, study, series, join_uids(uids));
  if (!identifier) {
    link.assoc->close();  // nothing was asked: closed without a release
    out.failure = identifier.error().text;
    return out;
  }
  auto cmd = build_command({uid_el(command::kAffectedSopClassUid, kGetStudyRoot),
                            u16_el(command::kCommandField, field::kCGetRq), u16_el(command::kMessageId, 1),
                            u16_el(command::kPriority, command::kPriorityMedium),
                            u16_el(command::kCommandDataSetType, command::kDataSetPresent)});
  auto& a = *link.assoc;
  std::vector<bool> stored_here(uids.size(), false);
  await_all(uids);
  ExchangeClock clock(uids.size());
  if (auto s = send_message(a, link.context_id, cmd, std::span<const std::uint8_t>(*identifier)); !s) {
    out.failure = s.error().text;
  } else {
    out.sent = true;
    PdvQueue queue;
    for (;;) {
      if (!clock.arm(a)) {
        out.failure = clock.give_up(a);
        break;
      }
      auto got = receive_message(queue, a, *link.assembler);
      if (auto* f = std::get_if<ReceiveFailure>(&got)) {
        out.failure = clock.passed() ? clock.give_up(a) : f->text;
        break;
      }
      if (!std::holds_alternative<DimseMessage>(got)) {
        out.failure = "PACS ตัดการเชื่อมต่อระหว่างส่งภาพ";
        break;
      }
      out.answered = true;
      auto& msg = std::get<DimseMessage>(got);
      if (msg.command.command_field == field::kCStoreRq) {
        out.last_class = msg.command.affected_sop_class;
        auto i = index_of(uids, msg.command.affected_sop_instance);
        // An image sent again may have been taken already: it is answered but
        // not stored a second time, where nobody would take it.
        auto stored = i && stored_here[*i] ? StoreOutcome{status::kSuccess, false} : store_request(a, msg);
        if (auto s = send_message(a, msg.context_id, store_response(msg.command, stored.status)); !s) {
          out.failure = s.error().text;
          break;
        }
        if (stored.status == status::kSuccess && !stored.pushed && i && !stored_here[*i]) {
          // Its taker may have it before the exchange ends: it counts as delivered.
          stored_here[*i] = true;
          if (on_stored) on_stored(*i);
        }
        continue;
      }
      if (msg.command.command_field != field::kCGetRsp) continue;
      if (msg.command.status == status::kPending || msg.command.status == status::kPendingWarning) continue;
      out.delivered = delivered(uids);
      for (std::size_t i = 0; i < uids.size(); ++i) out.delivered[i] = out.delivered[i] || stored_here[i];
      out.final_text = fmt::format("PACS ส่งภาพไม่สำเร็จ (C-GET สถานะ {})", status_text(msg.command));
      break;
    }
  }
  forget_all(uids);
  return out;
}

Status move_image(const RetrieveRequest& rq) {
  if (auto s = check_move_destination(rq.node); !s) return s;
  auto link = open_move_link(rq.node);
  if (!link) return link.error();
  auto out = move_exchange(*link, rq.node, rq.study_uid, rq.series_uid, {rq.sop_uid});
  link->close();
  if (out.failure) return fail(*out.failure);
  return done();
}

Status get_image(const RetrieveRequest& rq) {
  auto remembered = recall_series_class(rq.series_uid);
  Exchange first;
  if (remembered && remembered->sop_class) {
    std::vector<std::string_view> one = {*remembered->sop_class};
    first = remembered->syntax ? get_attempt(rq, &one, GetContexts::SyntaxFirst, *remembered->syntax)
                               : get_attempt(rq, &one, GetContexts::PerSyntax);
  } else {
    first = get_attempt(rq, nullptr, GetContexts::General);
  }
  return finish_get_image(rq, remembered, first);
}

namespace {

// A node that sends on the first context accepted for the class, whatever
// syntax it holds the image in, and cannot convert (dcmqrscp; Odil, which then
// writes it in the context's syntax, refused by the pixel check) delivers only
// when that context is of the syntax it holds: one attempt per compressed
// syntax of the table, in its order, each proposing the candidate classes
// with that syntax alone. What delivers is remembered, class and syntax.
// Nothing when none delivered; otherwise the outcome to end with.
std::optional<Status> by_syntax(const RetrieveRequest& rq, const std::vector<std::string_view>* classes,
                                const std::optional<std::string>& tried) {
  for (auto ts : compressed_syntaxes()) {
    if (tried && ts == *tried) continue;
    auto o = get_attempt(rq, classes, GetContexts::OneSyntax, ts, true);
    if (retrieved(o)) {
      remember_series_class(rq.series_uid, {o.last_class, std::string(ts)});
      return done();
    }
    if (o.failure) return fail(*o.failure);
  }
  return std::nullopt;
}

}  // namespace

Status finish_get_image(const RetrieveRequest& rq, const std::optional<SeriesClass>& remembered,
                        const Exchange& first) {
  if (retrieved(first)) return done();
  if (first.failure) return fail(failure_text(first));
  if (remembered) {
    // A series remembered by the syntax it came in may hold other syntaxes too.
    if (remembered->sop_class && remembered->syntax) {
      std::vector<std::string_view> one = {*remembered->sop_class};
      if (auto s = by_syntax(rq, &one, remembered->syntax)) return *s;
    }
    // A remembered class or NoClass: otherwise the one attempt decides.
    return fail(failure_text(first));
  }

  std::vector<std::string> learned;
  if (auto q = open_find_association(rq.node)) {
    auto answers = run_find(**q, 1, "IMAGE",
                            {{0x0020, 0x000D, "UI", rq.study_uid},
                             {0x0020, 0x000E, "UI", rq.series_uid},
                             {0x0008, 0x0018, "UI", rq.sop_uid},
                             {0x0008, 0x0016, "UI", ""}});
    if (answers) {
      release_and_close(**q);
      for (auto& ans : *answers) {
        const std::string& cls = ans.text(0x0008, 0x0016);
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
    auto o = get_attempt(rq, &group, GetContexts::PerSyntax, {}, true);
    if (retrieved(o)) {
      remember_series_class(rq.series_uid, {o.last_class, std::nullopt});
      return done();
    }
    if (o.failure) return fail(*o.failure);
  }
  if (auto s = by_syntax(rq, &candidates, std::nullopt)) return *s;
  remember_series_class(rq.series_uid, {std::nullopt, std::nullopt});
  return fail(failure_text(first));
}

}  // namespace clv::dimse
