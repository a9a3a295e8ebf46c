// What bounds a retrieval and an association against nodes that keep the
// program waiting: one that answers "pending" without end, and one that takes
// a single association at a time and turns the next away as busy.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "client_support.h"
#include "dimse/client.h"
#include "dimse/retrieval.h"

using namespace clv;
using namespace clv::test;
using namespace std::chrono_literals;

namespace {

// Sets an environment variable for one test.
struct ScopedEnv {
  // Overwrites any value already set and unsets the variable on destruction, so an earlier value
  // is not put back.
  ScopedEnv(const char* name, const char* value) : name(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name); }
  const char* name;
};

// Answers a C-GET or C-MOVE with pending responses only, `every` apart, for
// at most 20 s (then it aborts, so old code ends too).
ScriptedPeer::Handler pending_without_end() {
  // Handler for a scripted peer: it answers only C-GET and C-MOVE requests and ignores all other
  // commands without a reply.
  return [](Association& a) {
    serve_messages(a, [&](DimseMessage& msg) {
      std::uint16_t field = msg.command.command_field;
      if (field != field::kCGetRq && field != field::kCMoveRq) return;
      bool get = field == field::kCGetRq;
      auto until = std::chrono::steady_clock::now() + 20s;
      while (std::chrono::steady_clock::now() < until) {
        // Each response carries status Pending and no data set; they come every 10 ms for a C-GET
        // and every 200 ms for a C-MOVE.
        auto pending = build_command({uid_el(command::kAffectedSopClassUid, msg.command.affected_sop_class),
                                      u16_el(command::kCommandField, get ? field::kCGetRsp : field::kCMoveRsp),
                                      u16_el(command::kMessageIdBeingRespondedTo, msg.command.message_id),
                                      u16_el(command::kCommandDataSetType, command::kNoDataSet),
                                      u16_el(command::kStatus, status::kPending)});
        // Stops as soon as a send fails, which happens when the program has given up and closed
        // the association.
        if (!send_message(a, msg.context_id, pending)) return;
        std::this_thread::sleep_for(get ? 10ms : 200ms);
      }
      // After 20 s of pending answers the peer aborts, so the test ends even if no limit stops the
      // exchange.
      a.abort();
    });
  };
}

}  // namespace

TEST(RetrievalBounds, AnExchangeAnsweredPendingWithoutEndIsGivenUpAtItsLimit) {
  // With the limit set to 2 s, both retrieval ways must give up with the message naming 2 seconds,
  // well before the peer's 20 s.
  ScopedEnv limit("CLV_DIMSE_EXCHANGE_SECONDS", "2");
  TestHost host({"main"});
  Listening rx(host);
  ScriptedPeer peer(pending_without_end(), ScriptedPeer::Serving::SideBySide);
  for (std::string how : {"get", "move"}) {
    auto r = invoke(host, "dimse_image",
                    {{"node", node_json(peer.port, "PEER", how)},
                     {"studyUid", uid_for("p")},
                     {"seriesUid", uid_for("p-s-" + how)},
                     {"sopUid", uid_for("p-i-" + how)}});
    EXPECT_EQ(text_of(r), "PACS ส่งภาพไม่จบภายใน 2 วินาที (ตอบแต่ว่ากำลังส่ง): หยุดรอแล้ว ลองใหม่อีกครั้ง") << how;
  }
}

TEST(RetrievalBounds, TheLimitGrowsWithTheImagesAskedFor) {
  // The limit is the base plus one per-image time per image: for 64 images, base + 64 × per-image.
  EXPECT_EQ(dimse::exchange_limit(1), dimse::kExchangeTimeBase + dimse::kExchangeTimePerImage);
  EXPECT_EQ(dimse::exchange_limit(64), dimse::kExchangeTimeBase + 64 * dimse::kExchangeTimePerImage);
  // "0", a negative number, a number with a unit and an empty value are each ignored, so the limit
  // is the same as with no variable at all.
  for (const char* bad : {"0", "-3", "2s", ""}) {
    ScopedEnv limit("CLV_DIMSE_EXCHANGE_SECONDS", bad);
    EXPECT_EQ(dimse::exchange_limit(1), dimse::kExchangeTimeBase + dimse::kExchangeTimePerImage) << bad;
  }
}

TEST(BusyNode, ANodeOfOneAssociationTakesCommandsRightAfterOneAnother) {
  // dcmqrscp with MaxAssociations = 1 turns an association away as transient
  // ("local limit exceeded") until its last one's process has been reaped.
  TempDir dir;
  TestHost host({"main"});
  auto loaded = make_studies(dir.path);
  // The node is meant to take one association at a time, so each command below may be turned away
  // while the previous association is still being cleaned up.
  QrScp qr(dir.path, 1, loaded.files, false, 1);
  Json node = {{"node", node_json(qr.port, "DCMQRSCP", "get")}};
  Json query = {{"node", node_json(qr.port, "DCMQRSCP", "get")}, {"hn", "12345"}};
  // Three rounds of an echo followed by a study query, each on a new association right after the
  // last one, must all succeed, and each query finds both studies.
  for (int round = 0; round < 3; ++round) {
    auto echo = invoke(host, "dimse_echo", node);
    EXPECT_TRUE(echo.ok()) << "round " << round << ": " << text_of(echo);
    auto studies = invoke(host, "dimse_studies", query);
    ASSERT_TRUE(studies.ok()) << "round " << round << ": " << text_of(studies);
    EXPECT_EQ(std::get<Json>(*studies).size(), 2u);
  }
}

TEST(BusyNode, ANodeStillBusyIsToldApartFromOneThatRefusesThisWorkstation) {
  ScriptedPeer peer(
      [](Association& a) {
        serve_messages(a, [&](DimseMessage& msg) {
          if (msg.command.command_field != field::kCEchoRq) return;
          (void)send_message(a, msg.context_id,
                             build_command({uid_el(command::kAffectedSopClassUid, dimse::kVerification),
                                            u16_el(command::kCommandField, field::kCEchoRsp),
                                            u16_el(command::kMessageIdBeingRespondedTo, msg.command.message_id),
                                            u16_el(command::kCommandDataSetType, command::kNoDataSet),
                                            u16_el(command::kStatus, status::kSuccess)}));
        });
      },
      ScriptedPeer::Serving::RefusingASecond);
  // The association held by another calling title, "OTHER", which keeps the peer busy.
  dimse::ConnectSettings held;
  held.host = "127.0.0.1";
  held.port = peer.port;
  held.calling_ae = "OTHER";
  held.called_ae = "PEER";
  held.contexts = {{0, dimse::kVerification, {dimse::kExplicitLE}}};
  auto first = dimse::open_association(held);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Association>>(first));
  auto& other = *std::get<std::unique_ptr<Association>>(first);
  // The other association stays busy with echoes (the peer ends an idle one after 10 s).
  std::atomic<bool> stop{false};
  // Sends an echo every 200 ms so the peer never ends the held association as idle; the thread
  // ends when a send fails or stop is set.
  std::thread keep([&] {
    auto echo = build_command({uid_el(command::kAffectedSopClassUid, dimse::kVerification),
                               u16_el(command::kCommandField, field::kCEchoRq), u16_el(command::kMessageId, 1),
                               u16_el(command::kCommandDataSetType, command::kNoDataSet)});
    while (!stop) {
      PdvQueue q;
      if (!send_message(other, other.contexts.front().id, echo)) return;
      (void)receive_response(q, other);
      std::this_thread::sleep_for(200ms);
    }
  });
  TestHost host({"main"});
  Json node = {{"node", node_json(peer.port, "PEER", "get")}};
  // The program must report the node as busy, not as refusing this workstation, and must have
  // tried at least twice before giving up.
  EXPECT_EQ(text_of(invoke(host, "dimse_echo", node)),
            "PACS ไม่ว่าง: รับการเชื่อมต่อเต็มจำนวนแล้ว ลองใหม่อีกครั้งในอีกสักครู่");
  EXPECT_GE(peer.turned_away.load(), 2) << "tried again before giving up";
  stop = true;
  keep.join();
  // Once the other association has ended, the node takes it.
  (void)other.release();
  auto later = invoke(host, "dimse_echo", node);
  EXPECT_TRUE(later.ok()) << text_of(later);
}
