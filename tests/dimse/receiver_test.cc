// The receiver against DCMTK's storescu and echoscu and against raw PDUs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "dimse/association.h"
#include "dimse/filemeta.h"
#include "dimse/message.h"
#include "dimse/received_store.h"
#include "dimse/receiver.h"
#include "dimse/storage.h"
#include "peers.h"

using namespace clv;
using namespace clv::dimse;
using namespace std::chrono_literals;
using clv::test::FileSpec;

namespace {

// Starts a receiver on a free port under the given AE title through dimse_listen and stops it on
// destruction; a failure to start is recorded, not thrown, so a test goes on with a port nobody
// listens on.
struct Receiver {
  explicit Receiver(test::TestHost& h, std::string aet = "CALVORA") : host(h), port(test::free_port()) {
    auto r = host.invoke(test::make_call("dimse_listen", {{"ownAet", aet}, {"port", port}, {"on", true}}));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  }
  // After stopping, it waits up to 500 × 10 ms = 5 s for live connections to drop to zero before
  // the host is destroyed.
  ~Receiver() {
    (void)host.invoke(test::make_call("dimse_listen", {{"ownAet", "X"}, {"port", port}, {"on", false}}));
    // Associations still ending may announce arrivals to the host: let them finish first.
    for (int i = 0; i < 500 && live_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  }
  test::TestHost& host;
  std::uint16_t port;
};

// Proposes Verification with explicit and implicit little endian, plus one storage class with
// explicit little endian only; the called title defaults to the receiver's default title.
ConnectSettings echo_settings(std::uint16_t port, std::string called = "CALVORA") {
  ConnectSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.calling_ae = "TESTER";
  s.called_ae = std::move(called);
  s.contexts = {{0, kVerification, {kExplicitLE, kImplicitLE}}, {0, "1.2.840.10008.5.1.4.1.1.7", {kExplicitLE}}};
  return s;
}

// On a connect failure this returns null and adds a non-fatal failure, so callers must check the
// pointer.
std::unique_ptr<Association> open_ok(const ConnectSettings& s) {
  auto r = open_association(s);
  if (auto* f = std::get_if<ConnectFailure>(&r)) {
    ADD_FAILURE() << f->text;
    return nullptr;
  }
  return std::move(std::get<0>(r));
}

// Returns the bytes from the end of the file meta group on, which is the data set without preamble
// or meta group.
std::vector<std::uint8_t> data_set_of(const std::vector<std::uint8_t>& file) {
  auto d = find_meta_group_end(file);
  return {file.begin() + static_cast<long>(*d), file.end()};
}

}  // namespace

// kPushes storescu processes run side by side, each under its own calling title, with 50 files
// each; every received data set must match, byte for byte, the one written.
TEST(Receiver, ParallelStorescuPushesKeepEveryDataSetUnchanged) {
  test::TempDir dir;
  test::TestHost host({"main"});
  Receiver rx(host);
  std::map<std::string, std::vector<std::uint8_t>> sent;
  std::vector<test::Process> procs;
  // As many pushes as one address may hold at once: more would be refused whenever they overlap.
  constexpr int kPushes = static_cast<int>(kMaxConnectionsPerPeer);
  for (int p = 0; p < kPushes; ++p) {
    std::vector<std::string> argv = {"storescu", "-aet", "PUSH" + std::to_string(p), "-aec", "CALVORA", "127.0.0.1",
                                     std::to_string(rx.port)};
    for (int i = 0; i < 50; ++i) {
      FileSpec f;
      std::string n = std::to_string(p) + "-" + std::to_string(i);
      f.study_uid = test::uid_for("st" + std::to_string(p));
      f.series_uid = test::uid_for("se" + std::to_string(p));
      f.sop_uid = test::uid_for("sop" + n);
      // Odd-numbered files are written in implicit VR, so each push carries both encodings.
      f.implicit = i % 2;
      auto path = dir.path / ("f" + n + ".dcm");
      sent[f.sop_uid] = data_set_of(test::write_dicom(path, f));
      argv.push_back(path.string());
    }
    procs.emplace_back(argv, dir.path / ("storescu" + std::to_string(p) + ".log"));
  }
  // Every storescu must have exited with status 0 before the store is read.
  for (auto& p : procs) EXPECT_EQ(p.wait(), 0);
  auto& store = ReceivedStore::get();
  // The store's mutex is held for the whole check, since the receiver's threads write to the same
  // store.
  std::lock_guard lock(store.mutex());
  ASSERT_EQ(store.arrivals().size(), sent.size());
  for (const auto& [uid, data] : sent) {
    const auto* e = store.find(EntryKind::Pushed, uid);
    ASSERT_TRUE(e) << uid;
    // Only the data set is compared, so the meta group the receiver writes has no effect on the
    // check.
    std::vector<std::uint8_t> file(e->bytes.data(), e->bytes.data() + e->bytes.size());
    EXPECT_EQ(data_set_of(file), data) << uid;
  }
}

TEST(Receiver, ConnectionsAreLimitedInAllAndPerPeer) {
  test::TestHost host({"main"});
  Receiver rx(host);
  // One host takes its share; a further connection from it is closed at once.
  std::vector<std::unique_ptr<Association>> open;
  for (unsigned i = 0; i < kMaxConnectionsPerPeer; ++i) {
    open.push_back(test::associate_from("127.0.0.2", echo_settings(rx.port)));
    ASSERT_TRUE(open.back());
  }
  // A further association from the same address fails while the first ones are open.
  EXPECT_FALSE(test::associate_from("127.0.0.2", echo_settings(rx.port)));
  // Other hosts take the rest; a ninth connection is closed at once.
  for (const char* peer : {"127.0.0.3", "127.0.0.4"}) {
    open.push_back(test::associate_from(peer, echo_settings(rx.port)));
    ASSERT_TRUE(open.back());
  }
  ASSERT_EQ(live_connections(), kMaxConnections);
  // This connection goes from the default address; at the total limit it is closed without a
  // reject PDU, so the failure kind is Other, not Rejected.
  auto ninth = open_association(echo_settings(rx.port));
  ASSERT_TRUE(std::holds_alternative<ConnectFailure>(ninth));
  EXPECT_EQ(std::get<ConnectFailure>(ninth).kind, ConnectFailure::Other);
  // When one ends, the next connection is served.
  EXPECT_TRUE(open.front()->release().ok());
  open.erase(open.begin());
  for (int i = 0; i < 100 && live_connections() >= kMaxConnections; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(open_ok(echo_settings(rx.port)));
}

TEST(Receiver, ReconnectingSilentSocketsOfOneHostNeverKeepAPushOut) {
  test::TempDir dir;
  test::TestHost host({"main"});
  Receiver rx(host);
  FileSpec f;
  f.study_uid = test::uid_for("silent");
  f.series_uid = test::uid_for("silent-s");
  f.sop_uid = test::uid_for("silent-1");
  test::write_dicom(dir.path / "push.dcm", f);
  // Eight sockets of one host that never ask for an association and connect
  // again as soon as they are closed.
  std::atomic<bool> stop{false};
  // Counts the closes that came after a socket had held its slot for at least a second, so sockets
  // turned away at once are not counted.
  std::atomic<unsigned> cut{0};  // closed after holding a slot for a while
  std::vector<std::thread> silent;
  for (int i = 0; i < 8; ++i)
    silent.emplace_back([&] {
      while (!stop) {
        int fd = test::connect_from("127.0.0.2", rx.port);
        if (fd < 0) continue;
        auto since = std::chrono::steady_clock::now();
        pollfd p{fd, POLLIN, 0};
        // Polls in 50 ms steps until the socket turns readable, which it does when the receiver
        // closes it, or until the test stops.
        while (!stop && ::poll(&p, 1, 50) == 0) {
        }
        if (!stop && std::chrono::steady_clock::now() - since >= 1s) ++cut;
        ::close(fd);
      }
    });
  // Waits up to 10 s for the silent sockets to fill exactly the per-peer share.
  for (int i = 0; i < 1000 && live_connections() < kMaxConnectionsPerPeer; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(live_connections(), kMaxConnectionsPerPeer) << "the host holds its share and no more";
  EXPECT_EQ(test::run({"storescu", "-aec", "CALVORA", "127.0.0.1", std::to_string(rx.port),
                       (dir.path / "push.dcm").string()}),
            0);
  // The sockets that hold a slot are let go once the association's set-up time
  // is over, long before the idle cut.
  for (int i = 0; i < 3000 && cut < kMaxConnectionsPerPeer; ++i) std::this_thread::sleep_for(10ms);
  stop = true;
  for (auto& t : silent) t.join();
  EXPECT_GE(cut.load(), kMaxConnectionsPerPeer);
  auto& store = ReceivedStore::get();
  std::lock_guard lock(store.mutex());
  // The stored push proves that the silent sockets kept it out at no point.
  EXPECT_TRUE(store.find(EntryKind::Pushed, f.sop_uid));
}

TEST(Receiver, CalledAeTitleMustMatchExactly) {
  test::TestHost host({"main"});
  Receiver rx(host);
  // The called title differs from "CALVORA" only in case and is still rejected; reason 7 is the
  // standard's "called AE title not recognized".
  auto r = open_association(echo_settings(rx.port, "calvora"));
  ASSERT_TRUE(std::holds_alternative<ConnectFailure>(r));
  EXPECT_EQ(std::get<ConnectFailure>(r).kind, ConnectFailure::Rejected);
  EXPECT_NE(std::get<ConnectFailure>(r).text.find("reason 7"), std::string::npos);
  // DCMTK's echoscu is answered under the right title and refused under another.
  EXPECT_EQ(test::run({"echoscu", "-aec", "CALVORA", "127.0.0.1", std::to_string(rx.port)}), 0);
  EXPECT_NE(test::run({"echoscu", "-aec", "OTHER", "127.0.0.1", std::to_string(rx.port)}), 0);
}

TEST(Receiver, ListenKeepsRebindsAndReportsABusyPort) {
  test::TestHost host({"main"});
  Receiver rx(host);
  auto conn = open_ok(echo_settings(rx.port));
  // Same values: nothing changes, the running association goes on.
  auto again = host.invoke(test::make_call("dimse_listen", {{"ownAet", "CALVORA"}, {"port", rx.port}, {"on", true}}));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(open_ok(echo_settings(rx.port)));
  // A new port: the old one is freed.
  std::uint16_t old_port = rx.port;
  // rx.port is updated so the destructor stops the listener on the new port.
  rx.port = test::free_port();
  ASSERT_TRUE(host.invoke(test::make_call("dimse_listen", {{"ownAet", "CALVORA"}, {"port", rx.port}, {"on", true}}))
                  .ok());
  EXPECT_TRUE(open_ok(echo_settings(rx.port)));
  // Gives the old listener 400 ms to close; then its port must refuse connections for 100 ms.
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(test::wait_for_port(old_port, 100));
  EXPECT_TRUE(conn->release().ok()) << "associations of a stopped listener go on";
  // A busy port.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::uint16_t busy = test::free_port();
  a.sin_port = htons(busy);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(s, 1);
  auto r = host.invoke(test::make_call("dimse_listen", {{"ownAet", "CALVORA"}, {"port", busy}, {"on", true}}));
  ::close(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, fmt::format("เปิดตัวรับภาพที่ port {} ไม่ได้: มีโปรแกรมอื่นใช้ port นี้อยู่", busy));
  // After the failed rebind no receiver is left running, the one on the earlier port included.
  EXPECT_FALSE(running_receiver_aet());
  // Port 0 and a bad title.
  auto zero = host.invoke(test::make_call("dimse_listen", {{"ownAet", "CALVORA"}, {"port", 0u}, {"on", true}}));
  EXPECT_EQ(zero.error().text, "port ต้องเป็น 1–65535");
  auto off = host.invoke(test::make_call("dimse_listen", {{"ownAet", "CALVORA"}, {"port", 0u}, {"on", false}}));
  EXPECT_TRUE(off.ok());
}

TEST(Receiver, StoreStatusesAndProtocolErrors) {
  test::TempDir dir;
  test::TestHost host({"main"});
  Receiver rx(host);
  FileSpec f;
  f.study_uid = test::uid_for("a");
  f.series_uid = test::uid_for("b");
  f.sop_uid = test::uid_for("c");
  auto data = data_set_of(test::write_dicom(dir.path / "x.dcm", f));
  // Sends a C-STORE-RQ (command field 0x0001, message ID 7, priority 0, data set type 0x0000
  // meaning a data set follows) on context 3 with the data set, then returns the response status,
  // or 0xFFFF when no message came back.
  auto store = [&](Association& assoc, std::string cls, std::string inst) -> std::uint16_t {
    auto cmd = build_command({uid_el(0x0002, cls), u16_el(0x0100, 0x0001), u16_el(0x0110, 7), u16_el(0x0700, 0),
                              u16_el(0x0800, 0x0000), uid_el(0x1000, inst)});
    EXPECT_TRUE(send_message(assoc, 3, cmd, std::span<const std::uint8_t>(data)).ok());
    PdvQueue q;
    auto out = receive_message(q, assoc);
    auto* msg = std::get_if<DimseMessage>(&out);
    EXPECT_TRUE(msg);
    return msg ? msg->command.status : 0xFFFF;
  };
  auto assoc = open_ok(echo_settings(rx.port));
  // Three refusals with 0xC000: a malformed instance UID, an instance UID unlike the data set's,
  // and a class unlike the data set's.
  EXPECT_EQ(store(*assoc, f.sop_class, "1.2.3a"), 0xC000);
  EXPECT_EQ(store(*assoc, f.sop_class, "1.2.3.4"), 0xC000) << "data set names another instance";
  EXPECT_EQ(store(*assoc, "1.2.840.10008.5.1.4.1.1.2", f.sop_uid), 0xC000) << "data set names another class";
  // Only the matching request is stored, and the queue holds exactly one entry, so the refused
  // requests left nothing behind.
  EXPECT_EQ(store(*assoc, f.sop_class, f.sop_uid), 0x0000);
  {
    auto& s = ReceivedStore::get();
    std::lock_guard lock(s.mutex());
    EXPECT_EQ(s.queue().size(), 1u);
  }
  // A data fragment on a context that was never accepted ends the association.
  auto head = encode_pdv_header(9, false, true, 4);
  std::uint8_t four[4] = {1, 2, 3, 4};
  ASSERT_TRUE(assoc->send_two(head, four).ok());
  auto pdu = assoc->read_pdu();
  ASSERT_TRUE(pdu.ok());
  EXPECT_EQ(pdu->type, static_cast<std::uint8_t>(PduType::Abort));
  // A stray data fragment before any command.
  auto second = open_ok(echo_settings(rx.port));
  head = encode_pdv_header(3, false, true, 4);
  ASSERT_TRUE(second->send_two(head, four).ok());
  pdu = second->read_pdu();
  ASSERT_TRUE(pdu.ok());
  EXPECT_EQ(pdu->type, static_cast<std::uint8_t>(PduType::Abort));
}

// The host has two windows; the push must be announced once, to "second" only, with the count 3.
TEST(Receiver, PushedImagesAreAnnouncedAtTheEndOfTheAssociation) {
  test::TempDir dir;
  test::TestHost host({"second", "p1"});
  Receiver rx(host);
  std::vector<std::string> argv = {"storescu", "-aec", "CALVORA", "127.0.0.1", std::to_string(rx.port)};
  for (int i = 0; i < 3; ++i) {
    FileSpec f;
    f.study_uid = test::uid_for("n");
    f.series_uid = test::uid_for("n2");
    f.sop_uid = test::uid_for("n" + std::to_string(i));
    test::write_dicom(dir.path / std::to_string(i), f);
    argv.push_back((dir.path / std::to_string(i)).string());
  }
  ASSERT_EQ(test::run(argv), 0);
  // Waits up to 1 s for the announcement, which comes only after the association has ended.
  for (int i = 0; i < 100 && host.events().empty(); ++i) std::this_thread::sleep_for(10ms);
  auto ev = host.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "second clv-received");
  EXPECT_EQ(ev[0].second, ipc::Json(3));
  // Only the window they were announced to takes them.
  auto taken = host.invoke(test::make_call("dimse_take_received", ipc::Json::object(), "p1"));
  EXPECT_EQ(std::get<ipc::Json>(*taken), ipc::Json::array());
  taken = host.invoke(test::make_call("dimse_take_received", ipc::Json::object(), "second"));
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(std::get<ipc::Json>(*taken).size(), 3u);
  taken = host.invoke(test::make_call("dimse_take_received", ipc::Json::object(), "second"));
  EXPECT_EQ(std::get<ipc::Json>(*taken), ipc::Json::array());
}
