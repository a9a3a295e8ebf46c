// The receiver against peers that hold its slots or its memory: connections
// that dribble bytes, and parallel pushes of objects larger than what may be
// buffered.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "client_support.h"
#include "dimse/message.h"
#include "dimse/received_store.h"
#include "dimse/receiver.h"

using namespace clv;
using namespace clv::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct LimitedReceiver {
  LimitedReceiver(TestHost& h, const ReceiverLimits& limits) : host(h), port(free_port()) {
    auto call = make_call("dimse_listen", {{"ownAet", "CALVORA"}, {"port", port}, {"on", true}});
    call.host = &host;
    auto r = listen_with_limits(call, limits);
    EXPECT_TRUE(r.ok());
  }
  ~LimitedReceiver() {
    (void)invoke(host, "dimse_listen", {{"ownAet", "X"}, {"port", port}, {"on", false}});
    for (int i = 0; i < 1000 && live_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  }
  TestHost& host;
  std::uint16_t port;
};

// True once the peer has closed the connection (end of file or reset).
bool closed_by_peer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  std::uint8_t b[256];
  ssize_t r = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
  return r <= 0;
}

ConnectSettings echo_settings(std::uint16_t port) {
  ConnectSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.calling_ae = "DRIBBLE";
  s.called_ae = "CALVORA";
  s.contexts = {{0, kVerification, {kExplicitLE}}};
  return s;
}

}  // namespace

TEST(HostilePeers, DribblersAreClosedWithinTheWindowAndAPushGetsThrough) {
  TempDir dir;
  TestHost host({"main"});
  ReceiverLimits limits;
  limits.window = 2s;
  LimitedReceiver rx(host, limits);
  FileSpec f;
  f.study_uid = uid_for("drib");
  f.series_uid = uid_for("drib-s");
  f.sop_uid = uid_for("drib-1");
  write_dicom(dir.path / "push.dcm", f);

  // Four send an association request a byte at a time; four open an
  // association and then send whole PDUs of one command byte each, so that
  // every single read is quick and only the idle time can end them. Each
  // comes from a host of its own, so that together they hold every slot.
  AssociateRq rq;
  rq.called_ae = "CALVORA";
  rq.calling_ae = "DRIBBLE";
  rq.app_context = kAppContext;
  rq.contexts = {{1, kVerification, {kExplicitLE}}};
  rq.user.max_pdu = 16384;
  const ByteVec request = encode_associate_rq(rq);
  std::atomic<bool> stop{false};
  std::vector<std::thread> dribblers;
  std::vector<std::atomic<long>> closed_after_ms(8);
  auto start = Clock::now();
  for (int i = 0; i < 8; ++i) {
    closed_after_ms[i] = -1;
    dribblers.emplace_back([&, i] {
      std::unique_ptr<Association> assoc;
      const std::string source = "127.0.0." + std::to_string(10 + i);
      int fd = -1;
      if (i < 4) {
        fd = connect_from(source, rx.port);
      } else if ((assoc = associate_from(source, echo_settings(rx.port)))) {
        fd = assoc->fd();
      }
      ASSERT_GE(fd, 0);
      std::size_t sent = 0;
      const std::uint8_t one = 0;
      while (!stop) {
        if (closed_by_peer(fd)) {
          closed_after_ms[i] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
          break;
        }
        if (i < 4 && sent < request.size()) (void)!::send(fd, &request[sent++], 1, MSG_NOSIGNAL);
        if (i >= 4) (void)assoc->send_two(encode_pdv_header(1, true, false, 1), {&one, 1});
        std::this_thread::sleep_for(250ms);
      }
      if (!assoc && fd >= 0) ::close(fd);
    });
  }
  for (int i = 0; i < 200 && live_connections() < 8; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(live_connections(), 8u);
  // Every slot is held: a ninth connection is turned away.
  EXPECT_TRUE(std::holds_alternative<ConnectFailure>(open_association(echo_settings(rx.port))));

  // storescu, tried again until it gets a slot, succeeds soon after the window.
  int status = -1;
  long pushed_after_ms = -1;
  while (Clock::now() - start < 8s) {
    status = run({"storescu", "-aec", "CALVORA", "127.0.0.1", std::to_string(rx.port), (dir.path / "push.dcm").string()});
    if (status == 0) {
      pushed_after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  for (int i = 0; i < 300; ++i) {
    bool all = true;
    for (auto& c : closed_after_ms) all = all && c >= 0;
    if (all) break;
    std::this_thread::sleep_for(20ms);
  }
  stop = true;
  for (auto& t : dribblers) t.join();
  EXPECT_EQ(status, 0);
  EXPECT_GE(pushed_after_ms, 1500);
  EXPECT_LE(pushed_after_ms, 6000);
  for (int i = 0; i < 8; ++i) {
    EXPECT_GE(closed_after_ms[i], 1500) << "dribbler " << i;
    EXPECT_LE(closed_after_ms[i], 5000) << "dribbler " << i;
  }
  auto& store = ReceivedStore::get();
  std::lock_guard lock(store.mutex());
  EXPECT_TRUE(store.find(EntryKind::Pushed, f.sop_uid));
}

TEST(HostilePeers, ParallelLargePushesStayWithinTheBudget) {
  TempDir dir;
  TestHost host({"main"});
  constexpr std::size_t kBudget = std::size_t{64} << 20;
  ReceiveBudget budget(kBudget);
  ReceiverLimits limits;
  limits.budget = &budget;
  LimitedReceiver rx(host, limits);

  // The store is nearly full of images nobody took: each push may keep 32 MiB
  // before it is known not to fit, the six that one host may send at once
  // three times the budget.
  auto& store = ReceivedStore::get();
  const std::size_t filler = kReceivedStoreCap - (std::size_t{32} << 20);
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(store.put(uid_for("filler" + std::to_string(i)), Bytes(ByteVec(filler / 4, 1))), PutResult::StoredPushed);

  // One object of 40 MiB: a small data set, then Pixel Data appended by hand.
  auto path = dir.path / "big.dcm";
  {
    FileSpec f;
    f.study_uid = uid_for("big");
    f.series_uid = uid_for("big-s");
    f.sop_uid = uid_for("big-1");
    f.rows = f.cols = 2;
    write_dicom(path, f);
    auto bytes = read_bytes(path);
    // Cut the tiny Pixel Data (the last element: 12-byte header, 8 bytes) and add a big one.
    bytes.resize(bytes.size() - 20);
    const std::uint32_t len = 40u << 20;
    const std::uint8_t head[12] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0, static_cast<std::uint8_t>(len),
                                   static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len >> 16),
                                   static_cast<std::uint8_t>(len >> 24)};
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    std::vector<char> zeros(1 << 20, 0);
    for (int i = 0; i < 40; ++i) out.write(zeros.data(), static_cast<long>(zeros.size()));
  }

  const long base = proc_status_kib("VmRSS");
  std::atomic<bool> done{false};
  std::atomic<long> peak{base};
  std::thread sampler([&] {
    while (!done) {
      long r = proc_status_kib("VmRSS");
      if (r > peak) peak = r;
      std::this_thread::sleep_for(5ms);
    }
  });
  std::vector<Process> pushes;
  for (unsigned i = 0; i < kMaxConnectionsPerPeer; ++i)
    pushes.emplace_back(std::vector<std::string>{"storescu", "-v", "-aec", "CALVORA", "127.0.0.1", std::to_string(rx.port),
                                                 path.string()},
                        dir.path / ("push" + std::to_string(i) + ".log"));
  for (auto& p : pushes) p.wait();
  for (int i = 0; i < 500 && live_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  done = true;
  sampler.join();

  const long grew_mib = (peak - base) / 1024;
  EXPECT_LE(grew_mib, static_cast<long>(kBudget >> 20) + 32) << "peak " << peak / 1024 << " MiB";
  EXPECT_EQ(budget.used(), 0u) << "every reservation is given back";
  // Each push read to its end and refused for room, the association going on.
  for (unsigned i = 0; i < kMaxConnectionsPerPeer; ++i) {
    std::ifstream log(dir.path / ("push" + std::to_string(i) + ".log"));
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Received Store Response (Refused: OutOfResources)"), std::string::npos) << text;
  }
}
