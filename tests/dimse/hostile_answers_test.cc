// The DICOM client and receiver against peers that send what DCMTK throws
// on, answers far larger than any real one, transfer syntaxes nobody asked
// for, Thai text with an undefined byte and series of many thousands of
// instances. Memory is measured as the peak resident size of the real
// program (calvora-invoke) under the peer, against the bound it must keep.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client_support.h"
#include "dimse/client.h"
#include "dimse/dataset.h"
#include "dimse/message.h"
#include "hostile_datasets.h"

using namespace clv;
using namespace clv::test;
using namespace std::chrono_literals;

namespace {

constexpr char kSecondaryCapture[] = "1.2.840.10008.5.1.4.1.1.7";
constexpr char kStudy[] = "1.2.826.0.1.3680043.2.1125.1";
constexpr long kMiBInKiB = 1024;

// Whether something listens on 127.0.0.1:port, read from /proc without
// connecting (a peer that serves one association at a time would take a
// probe for its association).
bool listening(std::uint16_t port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char loopback[32], any[32];
  std::snprintf(loopback, sizeof loopback, "0100007F:%04X", port);
  std::snprintf(any, sizeof any, "00000000:%04X", port);
  while (std::getline(tcp, line))
    if ((line.find(loopback) != std::string::npos || line.find(any) != std::string::npos) &&
        line.find(" 0A ") != std::string::npos)
      return true;
  return false;
}

bool wait_listening(std::uint16_t port) {
  for (int i = 0; i < 1000; ++i) {
    if (listening(port)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The Odil C-FIND node of odil_find_peer.py.
struct OdilPeer {
  OdilPeer(std::vector<std::string> mode) : port(free_port()) {
    std::vector<std::string> argv = {"/usr/bin/python3", ODIL_FIND_PEER, std::to_string(port)};
    argv.insert(argv.end(), mode.begin(), mode.end());
    proc = std::make_unique<Process>(argv);
    EXPECT_TRUE(wait_listening(port));
  }
  std::uint16_t port;
  std::unique_ptr<Process> proc;
};

// The program itself, running one call; its answer and peak resident size.
struct Run {
  int status = -1;
  std::string out;
  long peak_kib = 0;
};

Run run_invoke(const std::string& command, const Json& args) {
  TempDir dir;
  Process p({CALVORA_INVOKE, command, args.dump()}, dir.path / "out");
  Run r;
  r.status = p.wait(r.peak_kib);
  std::ifstream in(dir.path / "out");
  std::stringstream text;
  text << in.rdbuf();
  r.out = text.str();
  return r;
}

// The program's resident size with nothing to do: its floor.
long idle_peak_kib() {
  static const long floor = run_invoke("take_opened", Json::object()).peak_kib;
  return floor;
}

Json odil_node(std::uint16_t port) { return node_json(port, "ODIL", "get"); }

}  // namespace

// A Directory Record Sequence whose record type is 33 bytes long made DCMTK
// throw out of the receiver's identity check, which ended the program. Now
// the object is refused with 0xC000 and the receiver goes on.
TEST(HostileAnswers, ReceiverSurvivesADirectoryRecordTypeDcmtkThrowsOn) {
  TempDir dir;
  std::uint16_t port = free_port();
  {
    std::ofstream script(dir.path / "script");
    script << "dimse_listen " << Json{{"ownAet", "CALVORA"}, {"port", port}, {"on", true}}.dump() << "\nsleep 60\n";
  }
  Process program({CALVORA_INVOKE, "--script", (dir.path / "script").string()});
  ASSERT_TRUE(wait_for_port(port));
  const std::string sop = uid_for("directory record");
  for (auto enc : {DataSetEncoding{false, false}, DataSetEncoding{true, false}}) {
    SCOPED_TRACE(enc.explicit_vr ? "explicit VR" : "implicit VR");
    DataSetWriter record(enc);
    record.text(0x0004, 0x1430, "CS", std::string(33, 'A'));
    DataSetWriter w(enc);
    w.sequence(0x0004, 0x1220, static_cast<std::uint32_t>(record.bytes.size() + 8))
        .item(static_cast<std::uint32_t>(record.bytes.size()))
        .raw(record.bytes)
        .text(0x0008, 0x0016, "UI", kSecondaryCapture)
        .text(0x0008, 0x0018, "UI", sop);
    ConnectSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.calling_ae = "HOSTILE";
    s.called_ae = "CALVORA";
    s.contexts = {{0, kSecondaryCapture, {enc.explicit_vr ? kExplicitLE : kImplicitLE}}};
    auto opened = open_association(s);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Association>>(opened));
    auto& assoc = *std::get<std::unique_ptr<Association>>(opened);
    auto rq = build_command({uid_el(0x0002, kSecondaryCapture), u16_el(0x0100, 0x0001), u16_el(0x0110, 1),
                             u16_el(0x0700, 0), u16_el(0x0800, 0), uid_el(0x1000, sop)});
    ASSERT_TRUE(send_message(assoc, assoc.contexts.front().id, rq, std::span<const std::uint8_t>(w.bytes)).ok());
    PdvQueue q;
    auto out = receive_message(q, assoc);
    auto* rsp = std::get_if<DimseMessage>(&out);
    ASSERT_TRUE(rsp) << "the program answered";
    EXPECT_EQ(rsp->command.status, 0xC000);
    (void)assoc.release();
  }
  EXPECT_TRUE(program.running()) << "the program is still there";
  EXPECT_EQ(run({"echoscu", "-aec", "CALVORA", "127.0.0.1", std::to_string(port)}), 0);
}

// A node that accepts a context with a transfer syntax the client never
// proposed for it breaks the association negotiation: the client aborts.
// Where the client did propose deflate, deflated answers decode.
TEST(HostileAnswers, TransferSyntaxesThatWereNotProposedAreRefused) {
  const std::string kDeflated = "1.2.840.10008.1.2.1.99";
  auto answering = [](Association& a) {
    PdvQueue q;
    auto m = receive_message(q, a);
    auto* msg = std::get_if<DimseMessage>(&m);
    if (!msg) return;
    DcmDataset ds;
    ds.putAndInsertString(DCM_StudyInstanceUID, kStudy);
    ds.putAndInsertString(DCM_PatientName, "DOE^JOHN");
    auto id = *encode_dataset(ds, *lookup_transfer_syntax(a.contexts.front().transfer_syntax));
    (void)send_message(a, msg->context_id, build_command({u16_el(0x0100, 0x8020), u16_el(0x0800, 0), u16_el(0x0900, 0xFF00)}),
                       std::span<const std::uint8_t>(id));
    (void)send_message(a, msg->context_id,
                       build_command({u16_el(0x0100, 0x8020), u16_el(0x0800, 0x0101), u16_el(0x0900, 0)}));
    PdvQueue q2;
    (void)receive_message(q2, a);
  };
  for (std::string ts : {std::string("1.2.840.10008.1.2.4.50"), std::string("1.2.840.10008.1.2.2"), kDeflated}) {
    SCOPED_TRACE(ts);
    ScriptedPeer peer(answering, ts);
    peer.insist = true;
    auto r = run_invoke("dimse_studies", {{"node", node_json(peer.port, "PEER")}, {"hn", "12345"}});
    EXPECT_EQ(r.out, fmt::format("เชื่อมต่อ PACS ที่ 127.0.0.1:{} ไม่ได้ (the peer accepted presentation context "
                                 "1 with transfer syntax {}, which was not proposed for it)\n",
                                 peer.port, ts));
  }
  ScriptedPeer deflating(answering, kDeflated);
  node::ValidNode n{"PEER", "127.0.0.1", "CALVORA", deflating.port, false};
  auto assoc = connect_node(n, {{0, kFindStudyRoot, {kDeflated}}}, {}, 60s);
  ASSERT_TRUE(assoc.ok()) << assoc.error().text;
  auto answers = run_find(**assoc, 1, "STUDY", {{0x0010, 0x0010, "PN", ""}, {0x0020, 0x000D, "UI", ""}});
  ASSERT_TRUE(answers.ok()) << answers.error().text;
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_EQ(answers->front().text(0x0020, 0x000D), kStudy);
  EXPECT_EQ(answers->front().text(0x0010, 0x0010), "DOE^JOHN");
  release_and_close(**assoc);
}

// Odil answers a study in ISO_IR 166 whose name holds 0xDB, which TIS-620
// leaves undefined: only that byte becomes U+FFFD.
TEST(HostileAnswers, ThaiNameKeepsItsLettersAroundAnUndefinedByte) {
  OdilPeer odil({"thai"});
  auto r = run_invoke("dimse_studies", {{"node", odil_node(odil.port)}, {"hn", "12345"}});
  ASSERT_EQ(r.status, 0) << r.out;
  auto studies = Json::parse(r.out);
  ASSERT_EQ(studies.size(), 1u);
  EXPECT_EQ(studies[0]["patientName"], "สมชาย\uFFFDใจดี");
}

// A series of 12,000 instances (thin-slice CT) lists whole: no count of
// answers is refused.
TEST(HostileAnswers, SeriesOfTwelveThousandInstancesLists) {
  OdilPeer odil({"many", "12000"});
  auto r = run_invoke("dimse_series", {{"node", odil_node(odil.port)}, {"studyUid", kStudy}});
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 300);
  auto list = Json::parse(r.out);
  ASSERT_EQ(list["series"].size(), 1u);
  const auto& sops = list["series"][0]["sops"];
  ASSERT_EQ(sops.size(), 12000u);
  EXPECT_EQ(sops[0], "1.2.826.0.1.3680043.2.1125.2.1");
  EXPECT_EQ(sops[11999], "1.2.826.0.1.3680043.2.1125.2.12000");
}

// Answers far larger than real ones: the program holds the texts it reads,
// never the answers, and refuses one answer past its limit as it arrives.
TEST(HostileAnswers, LargeAnswersAreBoundedByTheBytesTheyHold) {
  const long floor = idle_peak_kib();
  struct Case {
    std::vector<std::string> mode;
    std::string want;       // empty: the studies come
    long bound_kib;         // the peak beyond the idle program
  };
  const std::vector<Case> cases = {
      // 300 MB of answers in an attribute not asked for: each answer is read,
      // its key texts kept and the rest let go.
      {{"bulky", "300", "1024", "TextValue"}, "", 64 * kMiBInKiB},
      // 72 MB in one asked for: refused once the texts would pass 64 MiB.
      {{"bulky", "1200", "60", "StudyDescription"}, "ผลการค้นหาจาก PACS ใหญ่เกิน 64 MB: แจ้งผู้ดูแล PACS ให้ตรวจ",
       2 * 64 * kMiBInKiB},
      // One answer of 200 MB: refused at 16 MiB, before it is held.
      {{"bulky", "1", "204800", "TextValue"},
       "PACS ส่งผลการค้นหามาใหญ่ผิดปกติ (เกิน 16 MB ต่อรายการ): แจ้งผู้ดูแล PACS ให้ตรวจ", 3 * 16 * kMiBInKiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode[1] + " x " + c.mode[2] + " KB in " + c.mode[3]);
    OdilPeer odil(c.mode);
    auto r = run_invoke("dimse_studies", {{"node", odil_node(odil.port)}, {"hn", "12345"}});
    if (c.want.empty()) {
      ASSERT_EQ(r.status, 0) << r.out.substr(0, 300);
      EXPECT_EQ(Json::parse(r.out).size(), 300u);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out.substr(0, 300), c.want + "\n");
    }
    EXPECT_LT(r.peak_kib - floor, c.bound_kib) << "peak " << r.peak_kib << " KiB, idle " << floor << " KiB";
  }
}

// A response whose data set the client never reads (here a C-ECHO-RSP
// carrying 300 MB) is read and dropped, never held.
TEST(HostileAnswers, ADataSetOnAResponseIsDroppedAsItArrives) {
  const long floor = idle_peak_kib();
  ScriptedPeer peer([](Association& a) {
    PdvQueue q;
    auto m = receive_message(q, a);
    auto* msg = std::get_if<DimseMessage>(&m);
    if (!msg) return;
    std::vector<std::uint8_t> bulk(300u << 20, 0);
    (void)send_message(a, msg->context_id,
                       build_command({uid_el(0x0002, kVerification), u16_el(0x0100, 0x8030),
                                      u16_el(0x0120, msg->command.message_id), u16_el(0x0800, 0),
                                      u16_el(0x0900, 0)}),
                       std::span<const std::uint8_t>(bulk));
    PdvQueue q2;
    (void)receive_message(q2, a);
  });
  auto r = run_invoke("dimse_echo", {{"node", node_json(peer.port, "PEER")}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_LT(r.peak_kib - floor, 64 * kMiBInKiB) << "peak " << r.peak_kib << " KiB, idle " << floor << " KiB";
}
