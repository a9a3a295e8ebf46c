// The DICOM client: message encoding, then every command against dcmqrscp,
// storescp and peers scripted in the test.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <cstring>
#include <future>
#include <thread>

#include "dimse/association.h"
#include "dimse/client.h"
#include "dimse/received_store.h"
#include "dimse/commands.h"
#include "runtime/runtime.h"
#include "dimse/dataset.h"
#include "dimse/filemeta.h"
#include "dimse/message.h"
#include "dimse/received_store.h"
#include "dimse/storage.h"
#include "fixtures.h"
#include "peers.h"

using namespace clv;
using namespace clv::dimse;
using namespace std::chrono_literals;
using ipc::Json;

#include "client_support.h"

using namespace clv::test;

// The layout is traced from the start. The 12-byte (0000,0000) element comes first, and its value
// at bytes 8–9 covers the rest: the UID element's 8 + 18 bytes plus three 10-byte US elements make
// 56.
TEST(DimseMessages, CommandSetEncoding) {
  auto cmd = build_command(
      {uid_el(0x0002, kVerification), u16_el(0x0100, 0x0030), u16_el(0x0110, 1), u16_el(0x0800, 0x0101)});
  ASSERT_GE(cmd.size(), 12u);
  EXPECT_EQ(cmd[8] | cmd[9] << 8, 56);
  // The Verification UID has 17 characters. It is padded to 18, so the pad sits at byte 20 + 17.
  EXPECT_EQ(cmd[16] | cmd[17] << 8, 18);
  EXPECT_EQ(cmd[20 + 17], 0) << "UID padded with NUL";
  // Odd-length text is padded with a space rather than NUL: "ABCDE" becomes 6 bytes.
  auto ae = build_command({text_el(0x0600, "ABCDE")});
  EXPECT_EQ(ae[16], 6);
  EXPECT_EQ(ae.back(), ' ');
  auto read = read_command_set(cmd);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->command_field, 0x0030);
  EXPECT_FALSE(read->has_data_set);
  EXPECT_EQ(read->affected_sop_class, kVerification);
  // One byte short, the last element no longer fits its own length field, and the read fails.
  cmd.pop_back();
  EXPECT_EQ(read_command_set(cmd).error().text, "คำสั่ง DICOM ขาดหาย");
  // status_text writes the status as four upper-case hex digits. It adds the Error Comment after a
  // space only when one is set.
  CommandSet st;
  st.status = 0xA700;
  EXPECT_EQ(status_text(st), "0xA700");
  st.error_comment = "Out of resources";
  EXPECT_EQ(status_text(st), "0xA700 Out of resources");
  // A UID with its trailing NUL pad is still found. An unknown UID fails with the UID in the text.
  EXPECT_TRUE(lookup_transfer_syntax(std::string("1.2.840.10008.1.2.1\0", 20)).ok());
  EXPECT_EQ(lookup_transfer_syntax("1.2.3").error().text, "transfer syntax ที่ไม่รู้จัก: 1.2.3");
  EXPECT_TRUE(check_dictionary().ok());
}

// Worked values: 16385 − 6 = 16379, rounded down to even is 16378. A maximum of 0 (no limit) and
// 4000000 both get the 1 MiB cap. 6 and 7 leave 0 and 1 bytes, both 0.
TEST(DimseMessages, FragmentsStayWithinThePeersMaximum) {
  // M − 6 for one PDV per PDU, even, never above 1 MiB; a tiny maximum leaves no room.
  for (auto [m, f] : std::vector<std::pair<std::uint32_t, std::size_t>>{
           {16384, 16378}, {16385, 16378}, {0, 1048576}, {500, 494}, {4000000, 1048576}, {6, 0}, {7, 0}})
    EXPECT_EQ(fragment_size(m), f) << m;
  // With a peer maximum of 1030, a fragment holds 1024 bytes. So 1024 bytes of data fit one PDV
  // and 1025 need a second, and the odd length also checks padding.
  for (std::size_t extra : {0, 1}) {
    Pair p;
    p.ours->peer_max_pdu = 1030;
    std::vector<std::uint8_t> data(1024 + extra, 7);
    auto cmd = build_command({u16_el(0x0100, 0x0001), u16_el(0x0800, 0)});
    // Sending runs on its own thread while this one receives, so a send that blocks on a full
    // socket cannot stall the test.
    std::thread sender([&] { ASSERT_TRUE(send_message(*p.ours, 1, cmd, std::span<const std::uint8_t>(data)).ok()); });
    std::vector<std::size_t> pdus;
    PdvQueue q;
    auto msg = receive_message(q, *p.theirs);
    sender.join();
    ASSERT_TRUE(std::holds_alternative<DimseMessage>(msg));
    // A data set of odd length (a deflated stream) arrives with its pad byte.
    auto got = std::get<DimseMessage>(msg).data_set();
    EXPECT_EQ(got.size(), data.size() + extra);
    // The received data set is one byte longer than what was sent, and its extra byte is zero.
    if (extra) EXPECT_EQ(got.back(), 0);
  }
  // A command split into fragments, and a new command in the middle of a data set.
  Pair p;
  // h1 heads the whole command in one fragment. h2 heads a 3-byte fragment that does not end the
  // data set. The second command then arrives while the data set is open, which is a protocol
  // failure, and the receiving end sends an A-ABORT (PDU type 0x07) back to ours.
  auto cmd = build_command({u16_el(0x0100, 0x0001), u16_el(0x0800, 0)});
  auto h1 = encode_pdv_header(1, true, true, cmd.size());
  auto h2 = encode_pdv_header(1, false, false, 3);
  std::uint8_t three[3] = {1, 2, 3};
  ASSERT_TRUE(p.ours->send_two(h1, cmd).ok());
  ASSERT_TRUE(p.ours->send_two(h2, three).ok());
  ASSERT_TRUE(p.ours->send_two(h1, cmd).ok());
  PdvQueue q;
  auto out = receive_message(q, *p.theirs);
  ASSERT_TRUE(std::holds_alternative<ReceiveFailure>(out));
  EXPECT_TRUE(std::get<ReceiveFailure>(out).protocol);
  auto abort = p.ours->read_pdu();
  ASSERT_TRUE(abort.ok());
  EXPECT_EQ(abort->type, 0x07);
}

// A command of exactly 1 MiB is accepted. One byte more is refused, and the text says the
// connection is dropped.
TEST(DimseMessages, CommandSizeLimit) {
  std::vector<std::uint8_t> big(1048576, 0);
  for (std::size_t extra : {0, 1}) {
    // The context check accepts every context id.
    MessageAssembler a([](std::uint8_t) { return true; });
    auto buf = std::make_shared<ByteVec>(big.size() + extra, 0);
    // An element of another group that fills the buffer, then nothing.
    (*buf)[0] = 0x08;
    // The element's little-endian length is the buffer size minus its 8-byte header, so the
    // element ends exactly at the end of the buffer. Only the total size decides the outcome.
    std::uint32_t len = static_cast<std::uint32_t>(buf->size() - 8);
    for (int i = 0; i < 4; ++i) (*buf)[4 + i] = static_cast<std::uint8_t>(len >> (8 * i));
    // The whole buffer goes in as one PDV flagged as a complete command fragment.
    auto step = a.feed(Pdv{1, true, true, buf, 0, buf->size()});
    if (extra == 0) EXPECT_TRUE(std::holds_alternative<DimseMessage>(step));
    else EXPECT_EQ(std::get<ReceiveFailure>(step).text, "ข้อความจากอีกฝั่งใหญ่ผิดปกติ: ตัดการเชื่อมต่อ");
  }
}

TEST(DimseMessages, DataSetIsReadIntoOneBufferSizedFromThePreviousObject) {
  ReceiveBudget budget(std::size_t{1} << 20);
  // Every data set gets a 10-byte 0xEE prefix ahead of it. The planner returns no other setting.
  DataPlanner planner = [](const CommandSet&, std::uint8_t) {
    DataPlan p;
    p.prefix.assign(10, 0xEE);
    return p;
  };
  MessageAssembler a([](std::uint8_t) { return true; }, planner, &budget);
  auto cmd = build_command({u16_el(0x0100, 0x0001), u16_el(0x0800, 0)});
  // The command is copied straight to the address begin returns. end must report NeedMore, because
  // the data set is still to come.
  auto command = [&] {
    auto dst = a.begin({1, true, true, cmd.size()});
    std::memcpy(std::get<std::uint8_t*>(dst), cmd.data(), cmd.size());
    return std::holds_alternative<MessageAssembler::NeedMore>(a.end());
  };
  // Three fragments of 1000, 1000 and 500 bytes, each read where begin says.
  auto object = [&](std::uint8_t fill, std::vector<const std::uint8_t*>& where) -> DimseMessage {
    EXPECT_TRUE(command());
    for (std::size_t n : {1000u, 1000u, 500u}) {
      // Only the 500-byte fragment is flagged last, so the message comes out of end after the
      // third fragment.
      auto dst = a.begin({1, false, n == 500, n});
      auto* p = std::get<std::uint8_t*>(dst);
      std::memset(p, fill, n);
      where.push_back(p);
      auto step = a.end();
      if (auto* m = std::get_if<DimseMessage>(&step)) return std::move(*m);
    }
    ADD_FAILURE() << "no message";
    return {};
  };
  std::vector<const std::uint8_t*> first, second;
  auto one = object(1, first);
  // The 10-byte prefix plus 1000 + 1000 + 500 bytes of data gives 2510.
  EXPECT_EQ(one.data.size(), 2510u);
  EXPECT_EQ(budget.used(), 0u) << "given back once the message is whole";
  auto two = object(2, second);
  // The second object had its whole buffer from the start: no growth, no copy.
  EXPECT_EQ(two.data.capacity(), 2510u);
  // Each fragment lands directly after the previous one, starting past the 10-byte prefix.
  EXPECT_EQ(second[0], two.data.data() + 10);
  EXPECT_EQ(second[1], second[0] + 1000);
  EXPECT_EQ(second[2], second[1] + 1000);
  // data_set() leaves out the prefix and gives the 2500 data bytes, the last one carrying the
  // second fill.
  EXPECT_EQ(two.data_set().size(), 2500u);
  EXPECT_EQ(two.data_set()[2499], 2);
  EXPECT_EQ(std::vector<std::uint8_t>(two.data.begin(), two.data.begin() + 10), std::vector<std::uint8_t>(10, 0xEE));

  // A budget too small for the buffer: the bytes are read and dropped, the
  // message still ends, and nothing stays charged.
  ReceiveBudget tiny(1500);
  // This is a fresh assembler, so there is no previous object to size the buffer from. Only the
  // 1500-byte budget limits it.
  MessageAssembler b([](std::uint8_t) { return true; }, planner, &tiny);
  auto dst = b.begin({1, true, true, cmd.size()});
  std::memcpy(std::get<std::uint8_t*>(dst), cmd.data(), cmd.size());
  (void)b.end();
  EXPECT_NE(std::get<std::uint8_t*>(b.begin({1, false, false, 1000})), nullptr);
  (void)b.end();
  // The second 1000-byte fragment would take the data past the budget, so begin gives no
  // destination. data_length still counts both fragments, 2000 bytes, while data_kept is false.
  EXPECT_EQ(std::get<std::uint8_t*>(b.begin({1, false, true, 1000})), nullptr);
  auto step = b.end();
  ASSERT_TRUE(std::holds_alternative<DimseMessage>(step));
  EXPECT_FALSE(std::get<DimseMessage>(step).data_kept);
  EXPECT_EQ(std::get<DimseMessage>(step).data_length, 2000u);
  EXPECT_EQ(tiny.used(), 0u);
}

TEST(DimseClient, EchoTexts) {
  test::TempDir dir;
  test::TestHost host({"main"});
  test::QrScp qr(dir.path, 1, {});
  EXPECT_TRUE(invoke(host, "dimse_echo", {{"node", node_json(qr.port)}}).ok());
  // The AE title in the text is trimmed: " NOBODY " shows as NOBODY, next to the own title ME.
  auto rejected = invoke(host, "dimse_echo", {{"node", node_json(qr.port, " NOBODY ", "get", "ME")}});
  EXPECT_EQ(text_of(rejected),
            "PACS ไม่รับการเชื่อมต่อ: ตรวจ AE title ของ PACS (NOBODY) และของเครื่องนี้ (ME) ที่ลงทะเบียนไว้กับ PACS");
  std::uint16_t closed = test::free_port();
  // A free port with nothing listening gives the OS refusal text inside the message.
  EXPECT_EQ(text_of(invoke(host, "dimse_echo", {{"node", node_json(closed)}})),
            fmt::format("เชื่อมต่อ PACS ที่ 127.0.0.1:{} ไม่ได้ (connection failed: Connection refused)", closed));
  auto hostport = node_json(closed);
  hostport["host"] = "127.0.0.1:" + std::to_string(qr.port);
  EXPECT_NE(text_of(invoke(host, "dimse_echo", {{"node", hostport}})).find("is not a host name or an IPv6 address"),
            std::string::npos)
      << "a host:port text is never split into a host and another port";

  // Peers scripted to answer otherwise.
  auto answer_with = [](std::vector<CommandElement> rsp) {
    // The handler answers one request with rsp. It then reads the release request and replies with
    // A-RELEASE-RP.
    return [rsp](Association& a) {
      PdvQueue q;
      auto m = receive_message(q, a);
      if (std::holds_alternative<DimseMessage>(m)) (void)send_message(a, 1, build_command(rsp));
      q = {};
      (void)receive_message(q, a);  // the release
      (void)a.send_bytes(encode_release_rp());
    };
  };
  // A C-ECHO-RSP (0x8030) with no data set, status 0xC000 and an Error Comment gives a text that
  // carries both.
  test::ScriptedPeer refused(answer_with({u16_el(0x0100, 0x8030), u16_el(0x0800, 0x0101), u16_el(0x0900, 0xC000),
                                          text_el(0x0902, "Refused")}));
  EXPECT_EQ(text_of(invoke(host, "dimse_echo", {{"node", node_json(refused.port)}})),
            "PACS ตอบ C-ECHO ด้วยสถานะ 0xC000 Refused");
  // The command field 0x8001 is not a C-ECHO response. The answer fails even though its status is
  // 0x0000.
  test::ScriptedPeer wrong(answer_with({u16_el(0x0100, 0x8001), u16_el(0x0800, 0x0101), u16_el(0x0900, 0)}));
  EXPECT_EQ(text_of(invoke(host, "dimse_echo", {{"node", node_json(wrong.port)}})), "PACS ตอบ C-ECHO ด้วยสถานะ 0x0000");
  // This peer aborts right after reading the request, with no response at all.
  test::ScriptedPeer aborts([](Association& a) {
    PdvQueue q;
    (void)receive_message(q, a);
    a.abort();
  });
  EXPECT_EQ(text_of(invoke(host, "dimse_echo", {{"node", node_json(aborts.port)}})), "PACS ตัดการเชื่อมต่อ");
  // A peer that releases instead of answering gets its A-RELEASE-RP at once
  // (no release of our own that would wait out the read timeout).
  std::atomic<bool> got_rp{false};
  test::ScriptedPeer releases([&got_rp](Association& a) {
    PdvQueue q;
    (void)receive_message(q, a);
    (void)a.send_bytes(encode_release_rq());
    // PDU type 0x06 is A-RELEASE-RP.
    auto rp = a.read_pdu();
    got_rp = rp.ok() && rp->type == 0x06;
  });
  EXPECT_EQ(text_of(invoke(host, "dimse_echo", {{"node", node_json(releases.port)}})), "PACS ตัดการเชื่อมต่อ");
  // The peer thread sets got_rp only after the client has returned, so a short wait comes before
  // the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(got_rp.load());
}

TEST(DimseClient, MoveIntoOurReceiverFromDcmqrscp) {
  test::TempDir dir;
  test::TestHost host({"main"});
  // dcmqrscp is set up to send its C-STORE sub-operations to rx.port. The image arrives through
  // our own receiver.
  Listening rx(host);
  auto loaded = test::make_studies(dir.path);
  test::QrScp qr(dir.path, rx.port, loaded.files);
  const auto& f = loaded.specs[1];
  Json args = {{"node", node_json(qr.port)}, {"studyUid", f.study_uid}, {"seriesUid", f.series_uid}, {"sopUid", f.sop_uid}};
  auto image = invoke(host, "dimse_image", args);
  ASSERT_TRUE(image.ok()) << text_of(image);
  // Only the data sets are compared, because the file meta of the received copy may differ from
  // the stored file.
  EXPECT_EQ(data_set_of(bytes_answer(image)), data_set_of(loaded.bytes[f.sop_uid]));
  {
    auto& store = ReceivedStore::get();
    std::lock_guard lock(store.mutex());
    EXPECT_TRUE(store.queue().empty()) << "taken at once by the single open window";
  }
  // The receiver must run under the own AE title.
  args["node"] = node_json(qr.port, "DCMQRSCP", "move", "OTHER");
  EXPECT_EQ(text_of(invoke(host, "dimse_image", args)),
            "AE title ของตัวรับภาพไม่ตรงกับที่ตั้งไว้: กดบันทึกใน Settings › PACS อีกครั้ง");
  // A destination the PACS does not know.
  Listening stranger(host, "STRANGER");
  args["node"] = node_json(qr.port, "DCMQRSCP", "move", "STRANGER");
  EXPECT_EQ(text_of(invoke(host, "dimse_image", args)),
            "PACS ไม่รู้จักเครื่องนี้ (STRANGER): ให้ IT ลงทะเบียน AE title, IP และ port ของเครื่องนี้ใน PACS");
}

namespace {

// A C-GET peer that sends `file` as a C-STORE sub-operation and counts requests.
test::ScriptedPeer::Handler get_serving(const std::vector<std::uint8_t>& file, std::atomic<int>& gets) {
  // On each C-GET request (0x0010), it picks the accepted context that matches the file's SOP
  // class and transfer syntax. It sends the data set as a C-STORE request with message ID 5, reads
  // the reply, and ends with a final C-GET response with status 0. Every other command is ignored.
  return [&file, &gets](Association& a) {
    serve_messages(a, [&](DimseMessage& msg) {
      if (msg.command.command_field != 0x0010) return;
      ++gets;
      std::this_thread::sleep_for(200ms);  // long enough for a second request to queue up
      auto meta = read_file_meta(file, *find_meta_group_end(file));
      const AcceptedContext* ctx = nullptr;
      for (const auto& c : a.contexts)
        if (c.abstract_syntax == meta->sop_class && c.transfer_syntax == meta->transfer_syntax) ctx = &c;
      auto data = data_set_of(file);
      auto store = build_command({uid_el(0x0002, meta->sop_class), u16_el(0x0100, 0x0001), u16_el(0x0110, 5),
                                  u16_el(0x0700, 0), u16_el(0x0800, 0), uid_el(0x1000, meta->sop_instance)});
      (void)send_message(a, ctx->id, store, std::span<const std::uint8_t>(data));
      // Our C-STORE response is read and its content ignored.
      PdvQueue q2;
      (void)receive_message(q2, a);
      auto done = build_command({uid_el(0x0002, kGetStudyRoot), u16_el(0x0100, 0x8010), u16_el(0x0800, 0x0101),
                                 u16_el(0x0900, 0)});
      (void)send_message(a, msg.context_id, done);
    });
  };
}

}  // namespace

// The second caller starts 30 ms in, well inside the peer's 200 ms delay, so it joins the
// retrieval already running. One C-GET on one association serves both windows the same bytes.
TEST(DimseClient, TwoWindowsAskingForOneImageMakeOneRetrieval) {
  test::TempDir dir;
  test::TestHost host({"main", "second"});
  auto loaded = test::make_studies(dir.path);
  const auto& f = loaded.specs[0];
  std::atomic<int> gets{0};
  test::ScriptedPeer peer(get_serving(loaded.bytes[f.sop_uid], gets));
  Json args = {{"node", node_json(peer.port, "PEER", "get")},
               {"studyUid", f.study_uid},
               {"seriesUid", f.series_uid},
               {"sopUid", f.sop_uid}};
  // The command's task itself, from two threads (the harness's main loop serves one caller at a time).
  auto run_for = [&](std::string label) {
    ipc::Call call = test::make_call("dimse_image", args, label);
    // Setting host lets the task reach the test host without going through invoke.
    call.host = &host;
    return rt::Runtime::get().block_on(dimse::dimse_image(std::move(call)));
  };
  auto first = std::async(std::launch::async, [&] { return run_for("main"); });
  std::this_thread::sleep_for(30ms);
  auto second = run_for("second");
  auto one = first.get();
  ASSERT_TRUE(one.ok()) << text_of(one);
  ASSERT_TRUE(second.ok()) << text_of(second);
  EXPECT_EQ(bytes_answer(one), bytes_answer(second));
  EXPECT_EQ(data_set_of(bytes_answer(one)), data_set_of(loaded.bytes[f.sop_uid]));
  EXPECT_EQ(gets.load(), 1);
  EXPECT_EQ(peer.associations.load(), 1);
  EXPECT_FALSE(recall_series_class(f.series_uid)) << "the general attempt delivered";
}

TEST(DimseClient, SendToStorescp) {
  test::TempDir dir;
  test::TestHost host({"main"});
  auto loaded = test::make_studies(dir.path);
  auto file = loaded.bytes.begin()->second;
  // One run lets storescp accept explicit little endian, and the data set must arrive unchanged.
  // The other run passes +xi so it accepts only implicit little endian. The client must then
  // re-encode, so both sides are decoded and re-encoded as explicit little endian before
  // comparing.
  for (bool implicit_only : {false, true}) {
    auto out = dir.path / (implicit_only ? "in-i" : "in-e");
    std::filesystem::create_directories(out);
    std::uint16_t port = test::free_port();
    std::vector<std::string> argv = {"storescp", "+B", "-od", out.string(), "-aet", "STORESCP"};
    if (implicit_only) argv.push_back("+xi");
    argv.push_back(std::to_string(port));
    test::Process scp(argv);
    ASSERT_TRUE(test::wait_for_port(port));
    ipc::Call call = test::make_call("dimse_send", Json());
    // The file travels as the call body, and the node as a JSON text header.
    call.body = Bytes(file);
    call.headers["node"] = node_json(port, "STORESCP").dump();
    auto r = host.invoke(std::move(call));
    ASSERT_TRUE(r.ok()) << text_of(r);
    std::vector<std::uint8_t> stored;
    // storescp may still be writing. The directory is polled up to 100 times, 20 ms apart, until a
    // file with bytes shows up.
    for (int i = 0; i < 100 && stored.empty(); ++i) {
      for (const auto& e : std::filesystem::directory_iterator(out)) stored = test::read_bytes(e.path());
      if (stored.empty()) std::this_thread::sleep_for(20ms);
    }
    auto meta = read_file_meta(stored, *find_meta_group_end(stored));
    ASSERT_TRUE(meta.ok());
    if (!implicit_only) {
      EXPECT_EQ(data_set_of(stored), data_set_of(file)) << "byte for byte";
      continue;
    }
    EXPECT_EQ(meta->transfer_syntax, kImplicitLE);
    auto a = decode_dataset(data_set_of(stored), EXS_LittleEndianImplicit);
    auto b = decode_dataset(data_set_of(file), EXS_LittleEndianExplicit);
    EXPECT_EQ(*encode_dataset(**a, EXS_LittleEndianExplicit), *encode_dataset(**b, EXS_LittleEndianExplicit))
        << "the same content in the other encoding";
  }
  // Bad bodies fail before any connection (the port is closed).
  std::uint16_t closed = test::free_port();
  // The three bodies are: empty, 139 bytes that stop inside the meta group just past the 132-byte
  // preamble and DICM prefix, and 200 zero bytes with no DICM marker. Each gives the same error
  // text.
  for (auto body : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(file.begin(), file.begin() + 139),
                    std::vector<std::uint8_t>(200, 0)}) {
    ipc::Call call = test::make_call("dimse_send", Json());
    call.body = Bytes(body);
    call.headers["node"] = node_json(closed).dump();
    EXPECT_EQ(text_of(host.invoke(std::move(call))), "ไฟล์นี้ไม่มีส่วนหัว DICOM (Part 10): ส่งไม่ได้");
  }
  // A call with no body at all gets its own text, different from a bad body.
  ipc::Call no_body = test::make_call("dimse_send", Json::object());
  EXPECT_EQ(text_of(host.invoke(std::move(no_body))), "ไม่มีไฟล์ที่จะส่ง");
  ipc::Call thai = test::make_call("dimse_send", Json());
  thai.body = Bytes(file);
  // A node header with only a Thai AE title and no host or port is treated as no node at all.
  thai.headers["node"] = "{\"aet\":\"ก\"}";
  EXPECT_EQ(text_of(host.invoke(std::move(thai))), "ไม่ได้ระบุ PACS");
}

TEST(DimseClient, GetFromDcmqrscp) {
  test::TempDir dir;
  test::TestHost host({"main"});
  auto loaded = test::make_studies(dir.path);
  // No receiver is opened here. With C-GET the images come back on the query association itself.
  test::QrScp qr(dir.path, 1, loaded.files, /*get_profile=*/true);
  // Two different instances are fetched in turn over the same dcmqrscp.
  for (std::size_t i : {1, 3}) {
    const auto& f = loaded.specs[i];
    auto r = invoke(host, "dimse_image",
                    {{"node", node_json(qr.port, "DCMQRSCP", "get")},
                     {"studyUid", f.study_uid},
                     {"seriesUid", f.series_uid},
                     {"sopUid", f.sop_uid}});
    ASSERT_TRUE(r.ok()) << text_of(r);
    EXPECT_EQ(data_set_of(bytes_answer(r)), data_set_of(loaded.bytes[f.sop_uid]));
  }
}

namespace {

// A C-FIND peer: `pending` answers (each naming a study), then `final_status`.
test::ScriptedPeer::Handler find_answering(int pending, std::uint16_t final_status, std::atomic<bool>& cancelled) {
  // Each pending answer is a C-FIND response with status 0xFF00 and a data set naming one study.
  // The data set uses the transfer syntax of the first context. The final response carries no data
  // set, and the next message is checked for a C-CANCEL (0x0FFF).
  return [=, &cancelled](Association& a) {
    PdvQueue q;
    auto m = receive_message(q, a);
    auto* msg = std::get_if<DimseMessage>(&m);
    if (!msg) return;
    auto xfer = *lookup_transfer_syntax(a.contexts.front().transfer_syntax);
    for (int i = 0; i < pending; ++i) {
      DcmDataset ds;
      ds.putAndInsertString(DCM_StudyInstanceUID, ("1.2." + std::to_string(i)).c_str());
      auto id = *encode_dataset(ds, xfer);
      auto rsp = build_command({u16_el(0x0100, 0x8020), u16_el(0x0800, 0), u16_el(0x0900, 0xFF00)});
      // If a send fails, the peer stops sending answers and returns.
      if (!send_message(a, msg->context_id, rsp, std::span<const std::uint8_t>(id))) return;
    }
    (void)send_message(a, msg->context_id,
                       build_command({u16_el(0x0100, 0x8020), u16_el(0x0800, 0x0101), u16_el(0x0900, final_status)}));
    PdvQueue q2;
    auto next = receive_message(q2, a);
    if (auto* c = std::get_if<DimseMessage>(&next)) cancelled = c->command.command_field == 0x0FFF;
  };
}

}  // namespace

// No count of answers is refused: a series of more than 10,000 instances
// lists whole (what the answers hold is bounded by bytes instead).
TEST(DimseClient, FindStatusesAndManyAnswers) {
  struct Case {
    int pending;
    std::uint16_t status;
    std::string want;  // empty: that many answers
    bool cancel;
  };
  // 0xB000 still yields its two answers, while 0xA700 and 0xFE00 fail with the status in the text.
  // No case expects a C-CANCEL to follow.
  for (const auto& c : std::vector<Case>{
           {2, 0xB000, "", false},
           {2, 0xA700, "PACS ค้นหาไม่สำเร็จ (สถานะ 0xA700)", false},
           {0, 0xFE00, "PACS ค้นหาไม่สำเร็จ (สถานะ 0xFE00)", false},
           {12000, 0x0000, "", false},
       }) {
    std::atomic<bool> cancelled{false};
    test::ScriptedPeer peer(find_answering(c.pending, c.status, cancelled));
    node::ValidNode n{"PEER", "127.0.0.1", "CALVORA", peer.port, false};
    auto assoc = open_find_association(n);
    ASSERT_TRUE(assoc.ok()) << assoc.error().text;
    // The query runs at STUDY level on context 1 with one key, Patient ID (0010,0020) as LO.
    auto answers = run_find(**assoc, 1, "STUDY", {{0x0010, 0x0020, "LO", "000012345"}});
    if (c.want.empty()) {
      ASSERT_TRUE(answers.ok()) << answers.error().text;
      EXPECT_EQ(answers->size(), static_cast<std::size_t>(c.pending));
    } else {
      EXPECT_EQ(answers.ok() ? "" : answers.error().text, c.want);
    }
    (*assoc)->close();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(cancelled.load(), c.cancel) << c.status;
  }
}

TEST(DimseClient, ForgetDuringAFetchDiscardsIt) {
  test::TempDir dir;
  test::TestHost host({"main"});
  auto loaded = test::make_studies(dir.path);
  const auto& f = loaded.specs[2];
  std::atomic<int> gets{0};
  // The fetch is still waiting on the peer when dimse_forget runs, so the image arrives after the
  // forget.
  test::ScriptedPeer peer(get_serving(loaded.bytes[f.sop_uid], gets));  // answers after 200 ms
  ipc::Call call = test::make_call("dimse_image",
                                   {{"node", node_json(peer.port, "PEER", "get")},
                                    {"studyUid", f.study_uid},
                                    {"seriesUid", f.series_uid},
                                    {"sopUid", f.sop_uid}});
  call.host = &host;
  auto fetch = std::async(std::launch::async,
                          [&] { return rt::Runtime::get().block_on(dimse::dimse_image(std::move(call))); });
  while (gets.load() == 0) std::this_thread::sleep_for(2ms);  // the request is at the peer
  ipc::Call forget = test::make_call("dimse_forget", Json::object());
  forget.host = &host;
  // dimse_forget is called directly with the host set. This is because the harness's main loop
  // serves one caller at a time, and the fetch is still blocking on the other thread.
  ASSERT_TRUE(dimse_forget(forget).ok());
  // The blocked fetch ends with the closed-image text instead of bytes.
  EXPECT_EQ(text_of(fetch.get()), "ปิดภาพไปแล้ว");
  auto& store = ReceivedStore::get();
  std::lock_guard lock(store.mutex());
  EXPECT_TRUE(store.queue().empty()) << "the image that came is not kept";
}
