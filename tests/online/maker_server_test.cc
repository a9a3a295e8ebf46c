// post_to_maker_server against the stand-in over HTTPS: every kind of answer
// to its outcome and text, the body as it goes out, and the time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "online/maker_server.h"
#include "runtime/runtime.h"
#include "stand_in.h"

namespace clv::online {
namespace {

using json = nlohmann::json;
using testing::StandIn;

// Turns each outcome into one comparable string: an accepted answer is re-dumped compactly, a
// refusal is bare, and anything else is read as PostFailed, where std::get throws
// bad_variant_access if the result holds another alternative.
std::string describe(const MakerPostResult& r) {
  if (auto* a = std::get_if<Accepted>(&r)) return "accepted " + a->answer.dump();
  if (std::holds_alternative<Refused>(r)) return "refused";
  return "failed " + std::get<PostFailed>(r).text;
}

// Drives post_to_maker_server to completion on the shared runtime, so every call in these tests
// waits for its outcome.
MakerPostResult post(ipc::Json body) { return rt::Runtime::get().block_on(post_to_maker_server(std::move(body))); }

const std::string kNoConnection = "failed " + std::string(kNoConnectionText);

// Only status 200 is accepted, and only with a body that parses, with nothing after it, as an
// object whose "ok" is the boolean true; the accepted answer is the whole object with its extra
// fields. A 400 is refused and a 429 is too-often whatever the body, and every other status, 201,
// 204 and 302 included, counts as no connection.
TEST(MakerServer, AnswersToOutcomes) {
  StandIn s;
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {200, R"({"ok":true})", R"(accepted {"ok":true})"},
      {200, R"( {"ref":"FB-1","ok":true,"extra":[1]} )", R"(accepted {"ref":"FB-1","ok":true,"extra":[1]})"},
      {200, R"({"ok":"true"})", kNoConnection},
      {200, R"({"ok":false})", kNoConnection},
      {200, R"({"ok":1})", kNoConnection},
      {200, R"({"ok":null})", kNoConnection},
      {200, R"({"ref":"x"})", kNoConnection},
      {200, "{}", kNoConnection},
      {200, "[]", kNoConnection},
      {200, "", kNoConnection},
      {200, R"({"ok":true} x)", kNoConnection},
      {200, "<html><body>ok</body></html>", kNoConnection},
      {400, R"({"ok":true})", "refused"},
      {400, "", "refused"},
      {429, R"({"ok":true})", "failed " + std::string(kTooOftenText)},
      {500, R"({"ok":true})", kNoConnection},
      {404, "", kNoConnection},
      {201, R"({"ok":true})", kNoConnection},
      {204, "", kNoConnection},
      {302, "", kNoConnection},
  };
  json answers = json::array();
  for (const auto& c : cases) answers.push_back({{"status", c.status}, {"body", c.body}});
  // All the answers go to the server at once; the loop then posts once per case and expects them
  // handed out in the same order.
  s.control({{"answers", answers}});
  for (const auto& c : cases)
    EXPECT_EQ(describe(post({{"action", "usage"}})), c.expected) << c.status << " " << c.body;
}

TEST(MakerServer, RefusedAndTooOftenAreJudgedByTheirHeadersAlone) {
  StandIn s;
  // A 400 or 429 whose body never comes is still decided at once.
  s.control({{"answers", {{{"status", 400}, {"body", "{}"}, {"stall", true}},
                          {{"status", 429}, {"body", "{}"}, {"stall", true}}}}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(describe(post({{"action", "usage"}})), "refused");
  EXPECT_EQ(describe(post({{"action", "usage"}})), "failed " + std::string(kTooOftenText));
  // Ten seconds is far under the twenty-second limit, so an outcome that waited for the body would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(MakerServer, BodyIsCompactJsonInKeyOrderWithJsonContentType) {
  StandIn s;
  ipc::Json body = ipc::Json::object();
  body["action"] = "feedback";
  body["kind"] = "idea";
  body["text"] = "ช่วยด้วย";
  body["contact"] = "";
  body["nested"] = {{"b", 1}, {"a", 2}};
  ASSERT_EQ(describe(post(body)), R"(accepted {"ok":true})");
  auto seen = s.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["path"], "/calvora/license/feedback.php");
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
  // Keys come out sorted at every level ("nested" was built with b before a), the empty string is
  // kept, and the non-ASCII text is sent as raw UTF-8 rather than escaped.
  EXPECT_EQ(seen[0]["body"], R"({"action":"feedback","contact":"","kind":"idea","nested":{"a":2,"b":1},"text":"ช่วยด้วย"})");
}

TEST(MakerServer, UntrustedCertificateOrNoServerIsNoConnection) {
  StandIn s;
  // The system's trust store does not know the test authority.
  EXPECT_EQ(describe(blocking_maker_post(s.url(std::string(kFeedbackPath)), "", "{}")), kNoConnection);
  EXPECT_EQ(describe(blocking_maker_post("https://127.0.0.1:1/calvora/license/feedback.php", s.ca_file(), "{}")),
            kNoConnection);
  // Neither call reached the server, so its log is empty.
  EXPECT_EQ(s.requests().size(), 0u);
}

TEST(MakerServer, SilentOrTricklingServerEndsAfterTwentySeconds) {
  StandIn s;
  // The first answer never sends its body; the second sends it slowly and is padded so it cannot
  // finish within the limit.
  s.control({{"answers", {{{"status", 200}, {"body", R"({"ok":true})"}, {"stall", true}},
                          {{"status", 200}, {"body", R"({"ok":true,"pad":"xxxxxxxxxxxxxxxxxxxxxxxxxxxx"})"}, {"trickle", 1}}}}});
  auto start = std::chrono::steady_clock::now();
  auto stalled = std::async(std::launch::async, [] { return post({{"action", "usage"}}); });
  // The pause makes the stalled post take the first answer in the list.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto trickled = std::async(std::launch::async, [] { return post({{"action", "usage"}}); });
  EXPECT_EQ(describe(stalled.get()), kNoConnection);
  EXPECT_EQ(describe(trickled.get()), kNoConnection);
  auto took = std::chrono::steady_clock::now() - start;
  // Both posts run at once, so about twenty seconds in all shows each one ended at its own limit;
  // run one after the other, they would need about forty.
  EXPECT_GE(took, std::chrono::seconds(19));
  EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
}  // namespace clv::online
