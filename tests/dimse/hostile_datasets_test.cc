// Data sets from outside that would take DCMTK's reader down: sequences
// nested ten thousand deep and more, and an element declaring 4 GiB. The
// receiver, the queries, C-GET and sending each refuse them and go on.
#include <gtest/gtest.h>

#include "client_support.h"
#include "dimse/client.h"
#include "dimse/message.h"
#include "dimse/received_store.h"
#include "dimse/little_endian.h"
#include "dimse/retrieval.h"
#include "hostile_datasets.h"

using namespace clv;
using namespace clv::test;
using Bytes8 = std::vector<std::uint8_t>;

namespace {

// A defined length just below kUndefined (0xFFFFFFFF), so readers take it as a real size of
// 4294967280 bytes, the number the query test expects in the error text.
constexpr char kSecondaryCapture[] = "1.2.840.10008.5.1.4.1.1.7";
constexpr DataSetEncoding kExplicit{true, false};
constexpr DataSetEncoding kImplicit{false, false};
constexpr std::uint32_t kFourGiB = 0xFFFFFFF0;
// 1 << 20 KiB is 1 GiB; the VmPeak growth allowed for one hostile message.
constexpr long kOneGiBInKiB = 1L << 20;

// The largest address space the process has had: DCMTK's reservation of a
// declared length shows here even when the pages are never touched.
long vm_peak_kib() { return proc_status_kib("VmPeak"); }

// The SOP Class and Instance UIDs as UI elements. The 25-character class UID is odd in length, so
// text() pads it with a NUL to 26.
Bytes8 identity(DataSetEncoding enc, const std::string& sop_uid) {
  return DataSetWriter(enc).text(0x0008, 0x0016, "UI", kSecondaryCapture).text(0x0008, 0x0018, "UI", sop_uid).bytes;
}

// The nest comes first, so that reading up to the SOP UIDs goes through it.
Bytes8 deep(std::size_t depth, DataSetEncoding enc, bool defined, const Bytes8& after) {
  // The nest has no inner bytes and is fully closed before `after` is appended, so the UIDs sit at
  // the top level behind it.
  Bytes8 b = nested_sequences(depth, enc, defined);
  b.insert(b.end(), after.begin(), after.end());
  return b;
}

Bytes8 huge(DataSetEncoding enc) {
  // Only 1024 bytes follow a header declaring 0xFFFFFFF0, so the stream ends long before the
  // declared length. UT is a long VR, so in explicit VR the header is 12 bytes; in implicit VR it
  // is 8.
  return DataSetWriter(enc).header(0x0008, 0x0008, "UT", kFourGiB).raw(Bytes8(1024, 'A')).bytes;
}

// Returns the first accepted context that matches both syntaxes, or nullptr. The pointer refers
// into a.contexts and is valid only while the association lives.
const AcceptedContext* context_with(const Association& a, std::string_view abstract, std::string_view ts) {
  for (const auto& c : a.contexts)
    if (c.abstract_syntax == abstract && c.transfer_syntax == ts) return &c;
  return nullptr;
}

// A C-STORE-RQ (command field 0x0001, message ID 1). Data set type 0 is not 0x0101, so it
// announces that a data set follows.
ByteVec store_rq(const std::string& sop_uid) {
  return build_command({uid_el(0x0002, kSecondaryCapture), u16_el(0x0100, 0x0001), u16_el(0x0110, 1),
                        u16_el(0x0700, 0), u16_el(0x0800, 0), uid_el(0x1000, sop_uid)});
}

}  // namespace

// All five cases share one association. Each hostile case must draw a 0xC000 response while the
// association and a fresh echoscu keep working. Only the 64-level case is stored.
TEST(HostileDataSets, ReceiverAnswersC000AndKeepsAnsweringEcho) {
  TestHost host({"main"});
  Listening rx(host);
  ConnectSettings s;
  s.host = "127.0.0.1";
  s.port = rx.port;
  s.calling_ae = "HOSTILE";
  s.called_ae = "CALVORA";
  // The same abstract syntax is offered under both transfer syntaxes, so each case can find a
  // context matching its own encoding.
  s.contexts = {{0, kSecondaryCapture, {kExplicitLE}}, {0, kSecondaryCapture, {kImplicitLE}}};
  auto opened = open_association(s);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Association>>(opened));
  auto& assoc = *std::get<std::unique_ptr<Association>>(opened);
  struct Case {
    std::string name;
    DataSetEncoding enc;
    std::function<Bytes8(const Bytes8& identity)> data;
    std::uint16_t status;
  };
  const std::vector<Case> cases = {
      {"10,000 levels, undefined lengths", kExplicit, [](const Bytes8& id) { return deep(10000, kExplicit, false, id); }, 0xC000},
      {"100,000 levels, undefined lengths", kImplicit, [](const Bytes8& id) { return deep(100000, kImplicit, false, id); }, 0xC000},
      {"10,000 levels, defined lengths", kExplicit, [](const Bytes8& id) { return deep(10000, kExplicit, true, id); }, 0xC000},
      {"an element of 4 GiB", kImplicit, [](const Bytes8&) { return huge(kImplicit); }, 0xC000},
      {"64 levels", kExplicit, [](const Bytes8& id) { return deep(64, kExplicit, false, id); }, 0x0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string uid = uid_for("hostile " + c.name);
    const auto* ctx = context_with(assoc, kSecondaryCapture, c.enc.explicit_vr ? kExplicitLE : kImplicitLE);
    ASSERT_TRUE(ctx);
    Bytes8 data = c.data(identity(c.enc, uid));
    // VmPeak only grows, so the difference taken after the response is the new peak caused by this
    // message alone.
    long before = vm_peak_kib();
    ASSERT_TRUE(send_message(assoc, ctx->id, store_rq(uid), std::span<const std::uint8_t>(data)).ok());
    PdvQueue q;
    auto out = receive_message(q, assoc);
    auto* rsp = std::get_if<DimseMessage>(&out);
    ASSERT_TRUE(rsp) << "the association goes on";
    EXPECT_EQ(rsp->command.status, c.status);
    EXPECT_LT(vm_peak_kib() - before, kOneGiBInKiB) << "nothing reserved for a declared length";
    EXPECT_EQ(run({"echoscu", "-aec", "CALVORA", "127.0.0.1", std::to_string(rx.port)}), 0);
    auto& store = ReceivedStore::get();
    std::lock_guard lock(store.mutex());
    // The store's mutex is held from here to the end of the iteration.
    EXPECT_EQ(store.find(EntryKind::Pushed, uid) != nullptr, c.status == 0x0000);
  }
  (void)assoc.release();
}

namespace {

// A C-FIND peer that answers with one identifier of the given bytes.
ScriptedPeer::Handler answers_with(Bytes8 identifier) {
  // Answers one C-FIND with a pending response (0xFF00) carrying the identifier, then a final
  // success with data set type 0x0101, meaning no data set. It then waits for one more message
  // before returning. If anything other than a DIMSE message arrives, or the pending send fails,
  // it returns without answering further.
  return [identifier = std::move(identifier)](Association& a) {
    PdvQueue q;
    auto m = receive_message(q, a);
    auto* msg = std::get_if<DimseMessage>(&m);
    if (!msg) return;
    auto pending = build_command({u16_el(0x0100, 0x8020), u16_el(0x0800, 0), u16_el(0x0900, 0xFF00)});
    if (!send_message(a, msg->context_id, pending, std::span<const std::uint8_t>(identifier))) return;
    (void)send_message(a, msg->context_id,
                       build_command({u16_el(0x0100, 0x8020), u16_el(0x0800, 0x0101), u16_el(0x0900, 0)}));
    PdvQueue q2;
    (void)receive_message(q2, a);
  };
}

}  // namespace

TEST(HostileDataSets, StudyQueryFailsWithTheReadersTextAndTheNextOneWorks) {
  TestHost host({"main"});
  // The 9-character Patient ID is padded with a space to 10 bytes; the 7-character UID is padded
  // with a NUL to 8.
  const Bytes8 study = DataSetWriter(kExplicit)
                           .text(0x0010, 0x0020, "LO", "000012345")
                           .text(0x0020, 0x000D, "UI", "1.2.3.4")
                           .bytes;
  struct Case {
    std::string name;
    Bytes8 identifier;
    std::string ts;  // the one syntax the peer accepts
    std::string want;
  };
  const std::vector<Case> cases = {
      {"20,000 levels", deep(20000, kExplicit, false, study), kExplicitLE, "Sequences nest deeper than 64 levels"},
      {"100,000 levels, implicit VR", nested_sequences(100000, kImplicit, false), kImplicitLE,
       "Sequences nest deeper than 64 levels"},
      {"an element of 4 GiB", huge(kExplicit), kExplicitLE, "Element (0008,0008) declares 4294967280 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer accepts only c.ts, so each identifier's encoding matches the negotiated syntax.
    ScriptedPeer peer(answers_with(c.identifier), c.ts);
    long before = vm_peak_kib();
    auto r = invoke(host, "dimse_studies", {{"node", node_json(peer.port, "PEER")}, {"hn", "12345"}});
    EXPECT_NE(text_of(r).find(c.want), std::string::npos) << text_of(r);
    EXPECT_LT(vm_peak_kib() - before, kOneGiBInKiB) << "nothing reserved for a declared length";
  }
  // Run on the same host after the failures, this query must still return the study UID.
  ScriptedPeer healthy(answers_with(study));
  auto r = invoke(host, "dimse_studies", {{"node", node_json(healthy.port, "PEER")}, {"hn", "12345"}});
  ASSERT_TRUE(r.ok()) << text_of(r);
  EXPECT_NE(std::get<ipc::Json>(*r).dump().find("1.2.3.4"), std::string::npos);
}

TEST(HostileDataSets, GetSubOperationWithADeepDataSetIsAnsweredC000) {
  TestHost host({"main"});
  const std::string study = uid_for("deep-get study"), series = uid_for("deep-get series"),
                    sop = uid_for("deep-get sop");
  // The class is known for the series: one attempt, with its own contexts.
  remember_series_class(series, {std::string(kSecondaryCapture)});
  std::vector<std::uint16_t> statuses;
  // On a C-GET-RQ (0x0010), the peer pushes a 10,000-deep C-STORE sub-operation over the host's
  // own explicit VR context and records the reply's status. It then sends a C-GET-RSP with status
  // 0 and no data set. Without that context nothing is sent, and statuses stays empty.
  ScriptedPeer peer([&](Association& a) {
    serve_messages(a, [&](DimseMessage& msg) {
      const auto* ctx = context_with(a, kSecondaryCapture, kExplicitLE);
      if (msg.command.command_field != 0x0010 || !ctx) return;
      Bytes8 data = deep(10000, kExplicit, false, identity(kExplicit, sop));
      (void)send_message(a, ctx->id, store_rq(sop), std::span<const std::uint8_t>(data));
      PdvQueue q2;
      auto rsp = receive_message(q2, a);
      if (auto* d = std::get_if<DimseMessage>(&rsp)) statuses.push_back(d->command.status);
      (void)send_message(a, msg.context_id,
                         build_command({uid_el(0x0002, kGetStudyRoot), u16_el(0x0100, 0x8010),
                                        u16_el(0x0800, 0x0101), u16_el(0x0900, 0)}));
    });
  });
  auto r = invoke(host, "dimse_image",
                  {{"node", node_json(peer.port, "PEER", "get")}, {"studyUid", study}, {"seriesUid", series},
                   {"sopUid", sop}});
  // The C-GET itself reports 0x0000, yet the host reports failure because its only sub-operation
  // was refused.
  EXPECT_EQ(text_of(r), "PACS ส่งภาพไม่สำเร็จ (C-GET สถานะ 0x0000)");
  EXPECT_EQ(statuses, std::vector<std::uint16_t>{0xC000});
}

TEST(HostileDataSets, SendingADeepFileFailsBeforeDcmtkReadsIt) {
  TempDir dir;
  TestHost host({"main"});
  std::uint16_t port = free_port();
  // storescp takes implicit VR only, so the explicit VR files are read to be re-encoded.
  Process scp({"storescp", "+xi", "-od", dir.path.string(), "-aet", "STORESCP", std::to_string(port)});
  ASSERT_TRUE(wait_for_port(port));
  const std::string sop = uid_for("deep-send");
  auto file_of = [&](const Bytes8& data_set) {
    Bytes8 f = *file_meta_header(kSecondaryCapture, sop, kExplicitLE);
    f.insert(f.end(), data_set.begin(), data_set.end());
    return f;
  };
  // A meta group holding a 10,000-deep sequence, its group length counting it.
  Bytes8 deep_meta = *file_meta_header(kSecondaryCapture, sop, kExplicitLE);
  {
    // With defined lengths and depth 10,000 at 20 bytes a level, nest is 200,000 bytes. The item
    // adds 8 bytes, so the sequence length is 200,008 and the element is 12 + 8 + 200,000 =
    // 200,020 bytes.
    Bytes8 nest = nested_sequences(10000, kExplicit, true);
    Bytes8 element = DataSetWriter(kExplicit).sequence(0x0002, 0x0060, static_cast<std::uint32_t>(nest.size() + 8))
                         .item(static_cast<std::uint32_t>(nest.size())).raw(nest).bytes;
    deep_meta.insert(deep_meta.end(), element.begin(), element.end());
    // Offset 140 is the value of (0002,0000): a 128-byte preamble, 4-byte prefix and 8-byte
    // explicit VR header come before it. The group length grows by the element's size and is
    // written back little endian, so the meta group covers the nest.
    std::uint32_t group = le32(&deep_meta[140]) + static_cast<std::uint32_t>(element.size());
    for (int i = 0; i < 4; ++i) deep_meta[140 + i] = static_cast<std::uint8_t>(group >> (8 * i));
    // The data set after the meta group carries only the SOP UIDs.
    Bytes8 id = identity(kExplicit, sop);
    deep_meta.insert(deep_meta.end(), id.begin(), id.end());
  }
  struct Case {
    std::string name;
    Bytes8 file;
    std::string want;  // empty: sent
  };
  const std::vector<Case> cases = {
      {"a data set 10,000 deep", file_of(deep(10000, kExplicit, false, identity(kExplicit, sop))),
       "Sequences nest deeper than 64 levels"},
      {"a meta group 10,000 deep", deep_meta, "cannot read the file meta group: Sequences nest deeper than 64 levels"},
      {"a data set 64 deep", file_of(deep(64, kExplicit, false, identity(kExplicit, sop))), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::Call call = make_call("dimse_send", Json());
    // dimse_send takes the whole file as the call body and the target node as a header, so the
    // call is built and invoked by hand.
    call.body = Bytes(c.file);
    call.headers["node"] = node_json(port, "STORESCP").dump();
    auto r = host.invoke(std::move(call));
    if (c.want.empty())
      EXPECT_TRUE(r.ok()) << text_of(r);
    else
      EXPECT_NE(text_of(r).find(c.want), std::string::npos) << text_of(r);
  }
}
