// The usage-statistics commands through the dispatcher: the status and the
// consent steps, the monthly report rules, and sending and deletion against
// the stand-in maker's server.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "improve/calendar.h"
#include "improve/report.h"
#include "improve/status.h"
#include "improve/store.h"
#include "invoke/headless_host.h"
#include "online/maker_server.h"
#include "stand_in.h"

namespace clv::improve {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using online::testing::StandIn;

// A host that keeps the events it is asked to send.
class EventHost : public tools::HeadlessHost {
 public:
  using HeadlessHost::HeadlessHost;
  // Events are kept under mu because commands may run on other threads, as in the parallel sends;
  // readers lock host.mu too.
  void emit(const std::string& event, const ipc::Json& payload) override {
    std::lock_guard lock(mu);
    events.push_back({{"event", event}, {"payload", payload}});
  }
  std::mutex mu;
  std::vector<json> events;
};

// The month label `back` months before `month` ("YYYY-MM").
std::string months_before(const std::string& month, int back) {
  // Moving back past January wraps the year: "2025-02" three months back gives m = -1, then 11 of
  // 2024, "2024-11".
  int y = std::stoi(month.substr(0, 4)), m = std::stoi(month.substr(5, 2)) - back;
  while (m < 1) {
    m += 12;
    --y;
  }
  // Seven characters plus the terminating NUL.
  char out[8];
  std::snprintf(out, sizeof out, "%04d-%02d", y, m);
  return out;
}

const fs::path& store_folder() {
  // Made once per process, so every test uses the same folder.
  static const fs::path dir = [] {
    char pattern[] = "/tmp/clv-improve-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    return fs::path(pattern);
  }();
  return dir;
}

// One published store for the process, emptied for each test.
StatsStore& store() {
  static StatsStore* s = [] {
    auto loaded = load_stats_store(store_folder() / "improve.json", "1.4.5");
    // The pointer is taken before the move hands the store over; a second publish in the process
    // fails and throws.
    StatsStore* raw = loaded.store.get();
    if (!publish_stats_store(std::move(loaded.store))) throw std::runtime_error("store already published");
    return raw;
  }();
  return *s;
}

class Improve : public ::testing::Test {
 protected:
  void SetUp() override {
    StatsStore& s = store();
    std::lock_guard lock(s.mu);
    s.record = Stored{};
    s.dirty = false;
    s.save_blocked = false;
    // Also restores the file path, which a test points at a place that cannot be written.
    file = s.file_path = store_folder() / "improve.json";
  }
  template <class F>
  void change(F f) {
    std::lock_guard lock(store().mu);
    f(store().record);
  }
  Stored record() {
    std::lock_guard lock(store().mu);
    return store().record;
  }
  Result<ipc::Answer> invoke(const std::string& name, ipc::Json args = ipc::Json::object()) {
    ipc::Call c;
    c.name = name;
    c.label = "main";
    c.body = std::move(args);
    return host.invoke(std::move(c));
  }
  std::string text(const Result<ipc::Answer>& r) { return r ? std::get<ipc::Json>(*r).dump() : "fail " + r.error().text; }
  json status(const Result<ipc::Answer>& r) { return json::parse(text(r)); }
  // A record whose notice is old enough for reports, holding these months.
  void reporting(const std::vector<std::string>& months, const std::string& id = std::string(32, 'a')) {
    change([&](Stored& r) {
      r.told = Told{"1", "2024-01-01", today_day_number() - 7};
      r.id = id;
      for (const auto& m : months) r.months[m] = Month{"1.4.5", {{"start", 2}, {"bogus.key", 1}}, {{"TypeError@other", 1}}};
    });
  }
  std::vector<json> usage_posts(StandIn& s) {
    std::vector<json> out;
    for (const auto& r : s.requests()) out.push_back(json::parse(r["body"].get<std::string>()));
    return out;
  }

  EventHost host{{"main"}};
  fs::path file;
  // Today's month label, never sent because it is not finished.
  const std::string month = today_labels().month;
};

TEST(ImproveNeverSetUp, EveryCommandAnswersTheEmptyStatus) {
  // Once any test here has published the store, the never-set-up answers cannot be seen in this
  // process.
  if (stats_store()) GTEST_SKIP() << "a store is published in this process";
  tools::HeadlessHost host{{"main"}};
  const std::string unset =
      R"({"answered":true,"on":false,"chosen":false,"day":null,"sent":null,"deletable":false,"deleting":false,"ask":false,"version":"","platform":"linux-x64"})";
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"improve_status", {}}, {"improve_told", {}}, {"improve_set", {{"on", true}}}, {"improve_send", {}}, {"improve_forget", {}}}) {
    ipc::Call c;
    c.name = name;
    c.label = "main";
    c.body = args;
    auto r = host.invoke(std::move(c));
    ASSERT_TRUE(r) << name << " " << r.error().text;
    EXPECT_EQ(std::get<ipc::Json>(*r).dump(), unset) << name;
  }
  ipc::Call c;
  c.name = "improve_preview";
  c.label = "main";
  // The preview without a store is an empty list.
  EXPECT_EQ(std::get<ipc::Json>(*host.invoke(std::move(c))).dump(), "[]");
}

TEST_F(Improve, StatusThroughTheConsentStates) {
  const std::string today = today_labels().day;
  // A fresh store asks for a choice and carries the version given when it was loaded.
  EXPECT_EQ(text(invoke("improve_status")),
            R"({"answered":false,"on":false,"chosen":false,"day":null,"sent":null,"deletable":false,"deleting":false,"ask":true,"version":"1.4.5","platform":"linux-x64"})");
  // Off on a fresh installation: no client id.
  auto off = status(invoke("improve_set", {{"on", false}}));
  EXPECT_EQ(off["answered"], true);
  EXPECT_EQ(off["on"], false);
  EXPECT_EQ(off["chosen"], true);
  EXPECT_EQ(off["day"], today);
  EXPECT_EQ(record().id, "");
  // Told after an answer off records the notice but makes no id.
  (void)invoke("improve_told");
  EXPECT_TRUE(record().told);
  EXPECT_EQ(record().id, "");
  // On: notice kept, 32-digit id made, the change saved and sent to every window.
  auto on = status(invoke("improve_set", {{"on", true}}));
  EXPECT_EQ(on["on"], true);
  std::string id = record().id;
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A non-empty file shows the choice was saved.
  EXPECT_NE(std::ifstream(file).rdbuf()->in_avail(), 0);
  std::lock_guard lock(host.mu);
  // The set, told and set calls have left three events, the last equal to the answer of the last
  // set.
  ASSERT_EQ(host.events.size(), 3u);
  EXPECT_EQ(host.events.back()["event"], "clv-improve");
  EXPECT_EQ(host.events.back()["payload"], on);
}

TEST_F(Improve, ToldKeepsTheFirstDayAndStatusRules) {
  Stored r;
  record_told(r, "2025-01-01", 100);
  std::string id = r.id;
  // A second notice keeps the first day, day number and id.
  record_told(r, "2025-01-05", 104);
  EXPECT_EQ(r.told->day, "2025-01-01");
  EXPECT_EQ(r.told->at, 100u);
  EXPECT_EQ(r.id, id);
  EXPECT_EQ(stats_status_of(r, "1")["day"], "2025-01-01");
  // Told but not answered: the status shows on, from the notice's day.
  EXPECT_EQ(stats_status_of(r, "1")["answered"], false);
  EXPECT_EQ(stats_status_of(r, "1")["on"], true);
  r.answer = Answer{true, "2", "2025-02-01"};
  auto s = stats_status_of(r, "1");
  // An answer recorded under notice "2" while the current one is "1" counts as chosen but not
  // answered, and its day replaces the notice's.
  EXPECT_EQ(s["answered"], false);
  EXPECT_EQ(s["chosen"], true);
  EXPECT_EQ(s["day"], "2025-02-01");
}

TEST_F(Improve, SwitchingOffDropsMonthsKeepsSentAndReportsASaveFailure) {
  reporting({months_before(month, 1)});
  change([](Stored& r) {
    r.sent = "2020-01";
    r.tried = true;
  });
  auto before = status(invoke("improve_status"));
  auto off = status(invoke("improve_set", {{"on", false}}));
  EXPECT_TRUE(record().months.empty());
  EXPECT_EQ(off["sent"], "2020-01");
  EXPECT_EQ(off["deletable"], before["deletable"]);
  // Switching off empties the preview.
  EXPECT_EQ(text(invoke("improve_preview")), "[]");

  // A folder that cannot be written: the command fails, the choice stands.
  fs::path blocker = file.parent_path() / "not-a-folder";
  // A plain file where a folder is expected makes every save under it fail.
  std::ofstream(blocker) << "x";
  {
    std::lock_guard lock(store().mu);
    store().file_path = blocker / "improve.json";
  }
  EXPECT_EQ(text(invoke("improve_set", {{"on", true}})), "fail " + std::string(kSaveFailedText));
  // The save failed, yet the choice and its event still stand.
  EXPECT_EQ(status(invoke("improve_status"))["on"], true);
  std::lock_guard lock(host.mu);
  EXPECT_EQ(host.events.back()["payload"]["on"], true);
}

TEST_F(Improve, ReportsKeepOnlyKnownKeysAndSafeVersions) {
  Month m{"1.4.5", {{"start", 3}, {"bogus", 1}, {"use.mpr", 2}}, {{"TypeError@other", 1}, {"Weird@other", 1}, {"Error@app.js:1:2", 4}, {"Error@Other", 1}}};
  // Only known count keys and known error names are kept, places compared case by case; keys come
  // out sorted.
  EXPECT_EQ(build_usage_report("c", "2025-01", m).dump(),
            R"({"action":"usage","client":"c","counts":{"start":3},"errors":{"Error@app.js:1:2":4,"TypeError@other":1},"month":"2025-01","platform":"linux-x64","version":"1.4.5"})");
  m.version = std::string(21, '1');
  // A version of 21 characters or one with a space is sent empty.
  EXPECT_EQ(build_usage_report("c", "2025-01", m)["version"], "");
  m.version = "1.4 beta";
  EXPECT_EQ(build_usage_report("c", "2025-01", m)["version"], "");
}

TEST_F(Improve, MonthsDueFromTheSeventhDayAndNeverTheCurrentOne) {
  Stored r;
  r.told = Told{"1", "2025-03-01", 1000};
  for (auto m : {"2025-01", "2025-02", "2025-03"}) r.months[m] = Month{};
  // Told on day 1000, months become due on day 1007, six days later nothing is.
  EXPECT_TRUE(months_to_send(r, "2025-03", 1006).empty());
  EXPECT_EQ(months_to_send(r, "2025-03", 1007), (std::vector<std::string>{"2025-01", "2025-02"}));
  // Month ends: on the first day of a month the month before is finished.
  EXPECT_EQ(months_to_send(r, "2025-04", 1007), (std::vector<std::string>{"2025-01", "2025-02", "2025-03"}));
  // With "2025-01" current, the later months stored are not finished and none is due.
  EXPECT_EQ(months_to_send(r, "2025-01", 1007), std::vector<std::string>{});
  r.answer = Answer{false, "1", "2025-03-02"};
  // An answer off, or a notice other than "1" with no answer, stops all sending.
  EXPECT_TRUE(months_to_send(r, "2025-03", 2000).empty());
  r.answer.reset();
  r.told->notice = "2";
  EXPECT_TRUE(months_to_send(r, "2025-03", 2000).empty());
  // Day labels turn at midnight in UTC+7: 16:59:59 UTC on the 31st is still the 31st.
  using namespace std::chrono;
  auto at = [](std::int64_t unix) { return system_clock::time_point(seconds(unix)); };
  EXPECT_EQ(labels_at(at(1738342799)).day, "2025-01-31");  // 2025-01-31 16:59:59 UTC
  EXPECT_EQ(labels_at(at(1738342800)).month, "2025-02");   // 17:00:00 UTC
}

TEST_F(Improve, SendsFinishedMonthsInOrder) {
  StandIn s;
  const std::string jan = months_before(month, 2), feb = months_before(month, 1);
  reporting({jan, feb, month});
  // Two finished months go out oldest first; the current month stays stored.
  auto st = status(invoke("improve_send"));
  auto posts = usage_posts(s);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["month"], jan);
  EXPECT_EQ(posts[1]["month"], feb);
  EXPECT_EQ(posts[0]["counts"], json({{"start", 2}}));
  // sent holds the newest month accepted.
  EXPECT_EQ(st["sent"], feb);
  EXPECT_EQ(record().months.size(), 1u);
  EXPECT_TRUE(record().months.contains(month));
  EXPECT_TRUE(record().tried);
}

TEST_F(Improve, FailedRefusedAndOlderAnswers) {
  StandIn s;
  const std::string m1 = months_before(month, 2), m2 = months_before(month, 1);
  // A failed first report: nothing more is sent, both months stay.
  reporting({m1, m2});
  s.control({{"answers", {{{"status", 500}, {"body", ""}}}}});
  // A 500 counts as no connection; sending stops after the first failure.
  EXPECT_EQ(text(invoke("improve_send")), "fail " + std::string(online::kNoConnectionText));
  EXPECT_EQ(usage_posts(s).size(), 1u);
  EXPECT_EQ(record().months.size(), 2u);
  EXPECT_FALSE(record().sent);
  // Refused: the month goes without being marked sent, and the user hears of it.
  change([](Stored& r) { r.sent = "2000-01"; });
  s.control({{"answers", {{{"status", 400}, {"body", ""}}}}});
  // Only the first of the two posts meets the 400; the second is accepted, so both months leave
  // and sent becomes the later one.
  EXPECT_EQ(text(invoke("improve_send")), "fail server ไม่รับข้อมูลนี้");
  EXPECT_TRUE(record().months.empty());
  EXPECT_EQ(record().sent, m2);
  // An older month accepted after a newer one: sent does not go back.
  change([&](Stored& r) {
    r.sent = "9999-01";
    r.months[m1] = Month{"1.4.5", {}, {}};
  });
  // The accepted older month leaves sent at the newer label.
  EXPECT_EQ(status(invoke("improve_send"))["sent"], "9999-01");
}

TEST_F(Improve, TwoSendsAtOnceSendEachMonthOnce) {
  StandIn s;
  const std::string m1 = months_before(month, 2), m2 = months_before(month, 1);
  reporting({m1, m2});
  // The first answer comes slowly, so the second send starts while it travels.
  s.control({{"answers", {{{"status", 200}, {"body", R"({"ok":true,"pad":"....."})"}, {"trickle", 0.2}}}}});
  auto a = std::async(std::launch::async, [&] { return text(invoke("improve_send")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto b = std::async(std::launch::async, [&] { return text(invoke("improve_send")); });
  a.get();
  b.get();
  // Whatever the second send did, no month went out twice.
  std::map<std::string, int> seen;
  for (const auto& p : usage_posts(s)) ++seen[p["month"].get<std::string>()];
  for (const auto& [m, n] : seen) EXPECT_EQ(n, 1) << m;
  (void)invoke("improve_send");
  seen.clear();
  for (const auto& p : usage_posts(s)) ++seen[p["month"].get<std::string>()];
  EXPECT_EQ(seen, (std::map<std::string, int>{{m1, 1}, {m2, 1}}));
  EXPECT_TRUE(record().months.empty());
}

TEST_F(Improve, ForgetWithoutReportsQueuesNothing) {
  StandIn s;
  change([](Stored& r) { r.id = std::string(32, 'b'); });
  // Forgetting clears the id and switches off; with nothing ever tried no deletion request is
  // made.
  auto st = status(invoke("improve_forget"));
  EXPECT_EQ(st["deleting"], false);
  EXPECT_EQ(st["on"], false);
  EXPECT_EQ(record().id, "");
  EXPECT_TRUE(s.requests().empty());
}

TEST_F(Improve, ForgetThatCannotGoOutWaitsAndIsRetriedFirst) {
  StandIn s;
  const std::string id(32, 'c');
  reporting({months_before(month, 1)}, id);
  change([](Stored& r) { r.tried = true; });
  // The first deletion request meets a 503, the next a 400, and any later one is accepted.
  s.control({{"answers", {{{"status", 503}, {"body", ""}}, {{"status", 400}, {"body", ""}}}}});
  // Switched off and saved: the answer is the status, which tells that the
  // deletion waits; the network failure is no failure of the command.
  auto st = status(invoke("improve_forget"));
  EXPECT_EQ(st["deleting"], true);
  EXPECT_EQ(st["on"], false);
  EXPECT_EQ(status(invoke("improve_status"))["deleting"], true);
  EXPECT_EQ(record().forget, std::vector<std::string>{id});
  // Refused: still not deleted, still listed, and the user is told.
  EXPECT_EQ(text(invoke("improve_send")), "fail server ไม่รับข้อมูลนี้");
  EXPECT_EQ(record().forget, std::vector<std::string>{id});
  // Accepted at last: the list empties.
  EXPECT_EQ(status(invoke("improve_send"))["deleting"], false);
  auto posts = usage_posts(s);
  ASSERT_EQ(posts.size(), 3u);
  // Only deletion requests went out: switching off dropped the stored month.
  for (const auto& p : posts) EXPECT_EQ(p, json({{"action", "forget"}, {"client", id}}));
}

TEST_F(Improve, CountsAndErrorsWithConsentOnly) {
  // Without consent counts answer null and record nothing.
  EXPECT_EQ(text(invoke("improve_count", {{"key", "start"}})), "null");
  EXPECT_TRUE(record().months.empty());
  reporting({});
  EXPECT_EQ(text(invoke("improve_count", {{"key", "start"}})), "null");
  EXPECT_EQ(text(invoke("improve_count", {{"key", "not.a.key"}})), "null");
  EXPECT_EQ(text(invoke("improve_error", {{"name", "TypeError"}, {"place", "index-abc.js:12:5"}})), "null");
  // reporting({}) adds no months, so the preview holds only the current month: one start count and
  // the error keyed name@place.
  auto preview = status(invoke("improve_preview"));
  ASSERT_EQ(preview.size(), 1u);
  EXPECT_EQ(preview[0]["month"], month);
  EXPECT_EQ(preview[0]["counts"]["start"], 1);
  EXPECT_EQ(preview[0]["errors"], json({{"TypeError@index-abc.js:12:5", 1}}));
  // A number as key is refused by the dispatcher, its text starting the answer.
  EXPECT_EQ(text(invoke("improve_count", {{"key", 5}})).find("fail invalid args `key` for command `improve_count`"), 0u);
}

}  // namespace
}  // namespace clv::improve
