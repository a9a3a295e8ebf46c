// The gateway transport against the stand-in gateway on loopback: status
// handling, size limits, retries with their delays, and the permit limit.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_gateway.h"
#include "pacs/gateway.h"
#include "runtime/runtime.h"

namespace clv::pacs {
namespace {

using testing::FakeGateway;
using Kind = PostOutcome::Kind;
using json = clv::ipc::Json;

std::string post_text(const Result<Bytes>& r) { return r ? "ok" : r.error().text; }

Result<Bytes> post(const FakeGateway& g, std::size_t limit = kStudiesLimit, std::string form = "a=1") {
  return rt::Runtime::get().block_on(gateway_post(g.host(), std::move(form), limit));
}

TEST(GatewayAttempt, StatusKinds) {
  FakeGateway g;
  struct Case {
    int code;
    Kind kind;
  } cases[] = {{404, Kind::Fail}, {500, Kind::Fail}, {502, Kind::Retry}, {503, Kind::Retry}, {504, Kind::Retry},
               {400, Kind::Fail}, {300, Kind::Fail}, {302, Kind::Fail}, {304, Kind::Fail}, {399, Kind::Fail},
               {204, Kind::Body}, {201, Kind::Body}, {299, Kind::Body}};
  for (const auto& c : cases) {
    g.faults(json::array({{{"kind", "status"}, {"code", c.code}}}));
    auto o = gateway_blocking_post(g.url(), "a=1", 1000);
    EXPECT_EQ(o.kind, c.kind) << c.code;
    if (c.kind == Kind::Body) {
      // Below 300 the body is the answer, whatever it holds.
      std::string body = c.code == 204 ? "" : "gateway says no";
      EXPECT_EQ(std::string(o.body.data(), o.body.data() + o.body.size()), body) << c.code;
    } else {
      EXPECT_EQ(o.text, "PACS ตอบกลับผิดพลาด (HTTP " + std::to_string(c.code) + ")");
    }
  }
  // The redirect was not followed.
  auto log = g.log();
  for (const auto& r : log["requests"]) EXPECT_EQ(r["path"], "/EVService/EVService.dll");

  auto ok = gateway_blocking_post(g.url(), "MfcISAPICommand=none", 1000);
  ASSERT_EQ(ok.kind, Kind::Body);
  EXPECT_EQ(ok.body.size(), 4u);
  auto last = g.log()["requests"].back();
  EXPECT_EQ(last["agent"], "EV Insite");
  EXPECT_EQ(last["contentType"], "application/x-www-form-urlencoded");
  EXPECT_EQ(last["form"], "MfcISAPICommand=none");
}

TEST(GatewayAttempt, TransportAndReadFailuresAreRetried) {
  FakeGateway g;
  auto refused = gateway_blocking_post("http://127.0.0.1:" + std::to_string(testing::closed_port()) +
                                           "/EVService/EVService.dll",
                                       "a=1", 1000);
  EXPECT_EQ(refused.kind, Kind::Retry);
  EXPECT_TRUE(refused.text.starts_with("ติดต่อ PACS ไม่ได้ (")) << refused.text;
  EXPECT_TRUE(refused.text.ends_with(") · ต้องต่อเครือข่ายโรงพยาบาล")) << refused.text;

  g.faults(json::array({{{"kind", "reset"}}}));
  auto reset = gateway_blocking_post(g.url(), "a=1", 1000);
  EXPECT_EQ(reset.kind, Kind::Retry);
  EXPECT_TRUE(reset.text.starts_with("ติดต่อ PACS ไม่ได้ (")) << reset.text;

  g.faults(json::array({{{"kind", "reset_body"}}}));
  auto cut = gateway_blocking_post(g.url(), "MfcISAPICommand=getImage&sopIUID=1.2.826.0.1.3680043.9.7433.3.111", 1 << 20);
  EXPECT_EQ(cut.kind, Kind::Retry);
  EXPECT_TRUE(cut.text.starts_with("รับข้อมูลจาก PACS ไม่ครบ: ")) << cut.text;

  // A slow answer is no failure: the timeouts are per read, not per request.
  g.faults(json::array({{{"kind", "trickle"}, {"chunks", 4}, {"intervalMs", 300}}}));
  auto slow = gateway_blocking_post(g.url(), "MfcISAPICommand=getImage&sopIUID=1.2.826.0.1.3680043.9.7433.3.111", 1 << 20);
  ASSERT_EQ(slow.kind, Kind::Body) << slow.text;
  EXPECT_GT(slow.body.size(), 8000u);
}

TEST(GatewayPost, SizeLimit) {
  FakeGateway g;
  g.faults(json::array({{{"kind", "size"}, {"bytes", 5000}}, {{"kind", "size"}, {"bytes", 5001}}}));
  auto exact = post(g, 5000);
  ASSERT_TRUE(exact) << exact.error().text;
  EXPECT_EQ(exact->size(), 5000u);
  EXPECT_EQ(post_text(post(g, 5000)), "ข้อมูลจาก PACS ใหญ่เกินไป");
  EXPECT_EQ(g.request_count(), 2u);  // too large is final: no retry

  // Of a length not declared, the answer grows as it comes, every byte kept
  // in order, up to the limit exactly.
  g.faults(json::array({{{"kind", "unsized"}, {"bytes", 300001}}, {{"kind", "unsized"}, {"bytes", 300002}}}));
  auto grown = post(g, 300001);
  ASSERT_TRUE(grown) << grown.error().text;
  ASSERT_EQ(grown->size(), 300001u);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < grown->size(); ++i) wrong += grown->data()[i] != i % 251;
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(post_text(post(g, 300001)), "ข้อมูลจาก PACS ใหญ่เกินไป");

  // An endless answer stops at the limit: memory stays bounded.
  g.faults(json::array({{{"kind", "endless"}}}));
  EXPECT_EQ(post_text(post(g, 4 << 20)), "ข้อมูลจาก PACS ใหญ่เกินไป");
  EXPECT_EQ(g.request_count(), 5u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto sent = g.log()["sentBytes"];
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_LT(sent[0].get<std::size_t>(), std::size_t(4 << 20) + (16 << 20));  // the limit plus socket buffers
}

TEST(GatewayPost, TransientFailuresAreRetriedWithDelays) {
  FakeGateway g;
  g.faults(json::array({{{"kind", "status"}, {"code", 503}, {"times", 2}}}));
  auto r = post(g, kStudiesLimit, "MfcISAPICommand=none");
  ASSERT_TRUE(r) << r.error().text;
  auto reqs = g.log()["requests"];
  ASSERT_EQ(reqs.size(), 3u);
  // Each retry waits its delay after the failed attempt ended (1 s, then 2 s):
  // counted from when the gateway began to answer, as the client cannot have
  // read the answer before that (its own "end" is stamped later, when the
  // machine is busy).
  EXPECT_GE(reqs[1]["start"].get<double>() - reqs[0]["answered"].get<double>(), 0.99);
  EXPECT_GE(reqs[2]["start"].get<double>() - reqs[1]["answered"].get<double>(), 1.99);
}

TEST(GatewayPost, FinalFailuresAreNotRetried) {
  FakeGateway g;
  g.faults(json::array({{{"kind", "status"}, {"code", 404}}, {{"kind", "status"}, {"code", 401}}}));
  EXPECT_EQ(post_text(post(g)), "PACS ตอบกลับผิดพลาด (HTTP 404)");
  EXPECT_EQ(post_text(post(g)), "PACS ตอบกลับผิดพลาด (HTTP 401)");
  EXPECT_EQ(g.request_count(), 2u);
  EXPECT_EQ(post_text(rt::Runtime::get().block_on(gateway_post("10.1.2.3/x", "a=1", 100))),
            "ที่อยู่ PACS ไม่ถูกต้อง: ใช้ IP หรือชื่อเครื่อง เช่น 10.1.2.3");
}

TEST(GatewayPost, AlwaysUnavailableStopsAfterFiveAttempts) {
  FakeGateway g;
  g.faults(json::array({{{"kind", "status"}, {"code", 503}, {"times", 100}}}));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(post_text(post(g)), "PACS ตอบกลับผิดพลาด (HTTP 503)");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(g.request_count(), 5u);
  EXPECT_GE(took, std::chrono::seconds(10));  // 1 + 2 + 3 + 4 s between the attempts
}

TEST(GatewayPost, ASilentGatewayTimesOutPerReadAndLeavesNoRoomForRetries) {
  FakeGateway g;
  g.faults(json::array({{{"kind", "stall"}, {"seconds", 45}}}));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(post_text(post(g)), "รับข้อมูลจาก PACS ไม่ครบ: no data for 30 s");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(g.request_count(), 1u);  // 30 s already spent: a retry would end past the 15-second window
}

// A body dripping one byte every 25 s never trips the 30-second wait for
// data, so only the time limit of the whole exchange ends it: after 60 s
// (and no retry fits in the 15-second window after that).
TEST(GatewayPost, ADrippingGatewayEndsAtTheTimeLimit) {
  std::future<Result<Bytes>> answer;  // outlives the gateway, whose end frees a request it holds
  FakeGateway g;
  g.faults(json::array({{{"kind", "drip"}, {"intervalMs", 25000}}}));
  auto start = std::chrono::steady_clock::now();
  answer = std::async(std::launch::async, [&] { return post(g); });
  ASSERT_EQ(answer.wait_until(start + std::chrono::seconds(90)), std::future_status::ready)
      << "a dripping gateway held the request";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(post_text(answer.get()), "รับข้อมูลจาก PACS ไม่ครบ: timed out after 60 s with 3 bytes received");
  EXPECT_EQ(g.request_count(), 1u);
}

TEST(GatewayPost, AtMostSixInFlight) {
  FakeGateway g;
  g.control({{"delayMs", 300}});
  auto run = [](std::string host) -> rt::Task<int> {
    int ok = 0;
    std::vector<rt::Task<Result<Bytes>>> tasks;
    for (int i = 0; i < 20; ++i) tasks.push_back(gateway_post(host, "MfcISAPICommand=none", 100));
    // Start all 20, then collect them.
    std::atomic<int> left{20};
    std::promise<void> all;
    for (auto& t : tasks) {
      rt::spawn([](rt::Task<Result<Bytes>> t, std::atomic<int>* left, std::promise<void>* all,
                   int* ok) -> rt::Task<void> {
        auto r = co_await t;
        if (r) __atomic_add_fetch(ok, 1, __ATOMIC_SEQ_CST);
        if (--*left == 0) all->set_value();
      }(std::move(t), &left, &all, &ok));
    }
    co_await rt::blocking([&all] { all.get_future().wait(); });
    co_return ok;
  };
  EXPECT_EQ(rt::Runtime::get().block_on(run(g.host())), 20);
  auto log = g.log();
  EXPECT_EQ(log["requests"].size(), 20u);
  EXPECT_LE(log["maxInFlight"].get<int>(), 6);
  EXPECT_GE(log["maxInFlight"].get<int>(), 2);
}

}  // namespace
}  // namespace clv::pacs
