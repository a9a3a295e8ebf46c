// feedback_send through the dispatcher against the stand-in: what is checked
// before sending, what goes out, and the reference that comes back.
#include <gtest/gtest.h>

#include "invoke/headless_host.h"
#include "online/feedback.h"
#include "online/maker_server.h"
#include "stand_in.h"

namespace clv::online {
namespace {

using json = nlohmann::json;
using testing::StandIn;

// Expected refusal texts; a mistyped kind also gets the empty-message text.
const std::string kEmpty = "พิมพ์ข้อความก่อนส่ง";
const std::string kTooLong = "ข้อความยาวเกินไป (ไม่เกิน 2000 ตัวอักษร)";

std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

class Feedback : public ::testing::Test {
 protected:
  // Returns the answer as dumped JSON, a quoted reference string, or "fail: " with the error text.
  std::string send(const std::string& kind, const std::string& text, const std::string& contact = "") {
    ipc::Call c;
    c.name = "feedback_send";
    c.label = "main";
    c.body = ipc::Json{{"kind", kind}, {"text", text}, {"contact", contact}};
    auto r = host.invoke(std::move(c));
    if (!r) return "fail: " + r.error().text;
    return std::get<ipc::Json>(*r).dump();
  }

  StandIn s;
  tools::HeadlessHost host{{"main"}};
};

TEST_F(Feedback, TrimmedMessageGoesOutWithVersionAndPlatform) {
  EXPECT_EQ(send("problem", "  ช่วยด้วย  "), R"("")");
  auto seen = s.requests();
  ASSERT_EQ(seen.size(), 1u);
  auto body = json::parse(seen[0]["body"].get<std::string>());
  // The body must match exactly: keys in sorted order, the text trimmed, the version taken from
  // the host's configuration.
  EXPECT_EQ(seen[0]["body"].get<std::string>(),
            R"({"action":"feedback","contact":"","kind":"problem","platform":"linux-x64","text":"ช่วยด้วย","version":")" +
                host.config()["version"].get<std::string>() + R"("})");
  EXPECT_EQ(body["text"], "ช่วยด้วย");
}

TEST_F(Feedback, MessagesRefusedBeforeAnythingIsSent) {
  const std::string thai2000 = repeat("ก", 2000);
  struct Case {
    std::string kind, text, contact, expected;
  } cases[] = {
      {"Problem", "hello", "", "fail: " + kEmpty},
      {" idea", "hello", "", "fail: " + kEmpty},
      {"other", " \n\t \u00a0\u3000 ", "", "fail: " + kEmpty},
      {"idea", "", "", "fail: " + kEmpty},
      {"idea", thai2000 + "ข", "", "fail: " + kTooLong},
      {"idea", "hello", repeat("a", 101), "fail: " + kTooLong},
      {"idea", "", repeat("a", 101), "fail: " + kEmpty},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.kind, c.text, c.contact), c.expected) << c.kind;
  // None of the refused messages reached the server.
  EXPECT_EQ(s.requests().size(), 0u);
}

TEST_F(Feedback, LimitsCountCharactersNotBytesAndIgnoreEndSpace) {
  const std::string thai2000 = repeat("ก", 2000);  // 6000 bytes
  // 2000 Thai characters are 6000 bytes and still pass, because the limit counts characters after
  // the white space at both ends is trimmed.
  EXPECT_EQ(send("idea", "\u3000 " + thai2000 + " \n"), R"("")");
  // A contact of exactly 100 characters passes.
  EXPECT_EQ(send("other", "x", repeat("ข", 100)), R"("")");
  auto seen = s.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(json::parse(seen[0]["body"].get<std::string>())["text"], thai2000);
}

TEST_F(Feedback, ServerAnswersAndReferences) {
  struct Case {
    json answer;
    std::string expected;
  } cases[] = {
      {{{"status", 200}, {"body", R"({"ok":true,"ref":"FB-2024/0042"})"}}, R"("FB20240042")"},
      {{{"status", 200}, {"body", R"({"ok":true,"ref":"abc-def-ghi-jkl-mno"})"}}, R"("abcdefghijkl")"},
      {{{"status", 200}, {"body", R"({"ok":true,"ref":"ขอบคุณ"})"}}, R"("")"},
      {{{"status", 200}, {"body", R"({"ok":true,"ref":42})"}}, R"("")"},
      {{{"status", 200}, {"body", R"({"ok":true})"}}, R"("")"},
      {{{"status", 400}, {"body", "bad"}}, "fail: server ไม่รับข้อมูลนี้"},
      {{{"status", 429}, {"body", ""}}, "fail: ส่งบ่อยเกินไป: ลองใหม่ในอีก 1 ชั่วโมง"},
      {{{"status", 503}, {"body", ""}}, "fail: " + std::string(kNoConnectionText)},
  };
  json answers = json::array();
  for (const auto& c : cases) answers.push_back(c.answer);
  s.control({{"answers", answers}});
  for (const auto& c : cases) EXPECT_EQ(send("idea", "hello"), c.expected) << c.answer.dump();
}

TEST_F(Feedback, MissingOrMistypedArgumentsUseTheDispatcherText) {
  ipc::Call c;
  c.name = "feedback_send";
  c.label = "main";
  c.body = ipc::Json{{"kind", "idea"}, {"text", 5}, {"contact", ""}};
  auto r = host.invoke(std::move(c));
  ASSERT_FALSE(r);
  // A number where text is expected is refused by the dispatcher before feedback_send runs.
  EXPECT_NE(r.error().text.find("invalid args `text` for command `feedback_send`"), std::string::npos) << r.error().text;
}

}  // namespace
}  // namespace clv::online
