/*
 * Tests command dispatch against a headless host: exact name matching, per-window opened lists,
 * the one-time start prompt, exceptions from sync and async routes, where a panic is recorded, the
 * responder's single answer, and the hop to the main thread. Small helpers build calls and flatten
 * results into strings or JSON, so a failure shows as readable text in an expectation.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>
#include <stdexcept>
#include <vector>

#include "invoke/headless_host.h"
#include "ipc/on_main.h"
#include "app/state.h"
#include "improve/record.h"
#include "improve/store.h"
#include "runtime/runtime.h"

namespace clv {
namespace {

using ipc::Json;

// By default a call comes from "main" with an empty object body.
ipc::Call named(std::string name, std::string label = "main", Json body = Json::object()) {
  ipc::Call c;
  c.name = std::move(name);
  c.label = std::move(label);
  c.body = std::move(body);
  return c;
}

// "(answered)" stands for success, so a successful result can never equal a failure text in a
// comparison.
std::string failure_of(tools::HeadlessHost& host, ipc::Call c) {
  auto r = host.invoke(std::move(c));
  return r ? "(answered)" : r.error().text;
}

Json json_of(tools::HeadlessHost& host, ipc::Call c) {
  auto r = host.invoke(std::move(c));
  // A failure is folded into a JSON string, so a mismatch prints its text.
  if (!r) return Json("failure: " + r.error().text);
  return std::get<Json>(r.value());
}

TEST(Dispatch, NamesMatchExactlyOrNotAtAll) {
  tools::HeadlessHost host({"main"});
  // These are near misses by case, trailing space, prefix, suffix, and the empty name; each must
  // fail with exactly the not-found text.
  for (std::string name : {"Quit_app", "quit_app ", "quit", "quit_app_and_more_xx", "update_start_prompt_", ""}) {
    EXPECT_EQ(failure_of(host, named(name)), "Command " + name + " not found");
  }
  // No exit code exists until quit_app is called.
  EXPECT_FALSE(host.exit_code());
  EXPECT_EQ(json_of(host, named("quit_app")), Json(nullptr));
  EXPECT_EQ(host.exit_code(), 0);
}

TEST(Dispatch, TakeOpenedEmptiesTheListOfTheCallingWindow) {
  tools::HeadlessHost host({"main", "p1"});
  EXPECT_EQ(json_of(host, named("take_opened")), Json::array());
  {
    // The state is seeded directly, under its own mutex, as the opener would fill it.
    auto* opened = host.states().get<app::Opened>();
    std::lock_guard lock(opened->mu);
    opened->by_window["main"] = {"/a.dcm", "calvora://open?x"};
    opened->by_window["p1"] = {"/p1.dcm"};
  }
  // Each take returns the calling window's list and empties it, so a second take gets an empty
  // array.
  EXPECT_EQ(json_of(host, named("take_opened", "p1")), Json::parse(R"(["/p1.dcm"])"));
  EXPECT_EQ(json_of(host, named("take_opened", "p1")), Json::array());
  EXPECT_EQ(json_of(host, named("take_opened", "main")), Json::parse(R"(["/a.dcm","calvora://open?x"])"));
  EXPECT_EQ(json_of(host, named("take_opened", "main")), Json::array());
  {
    auto* opened = host.states().get<app::Opened>();
    std::lock_guard lock(opened->mu);
    opened->waiting = {"/early.dcm"};  // came while no window was open: the first page takes it
  }
  EXPECT_EQ(json_of(host, named("take_opened", "p1")), Json::parse(R"(["/early.dcm"])"));
}

// The flag lives for the whole process, so the whole sequence is one test.
TEST(Dispatch, OnlyTheFirstPromptQuestionFromMainIsTrue) {
  tools::HeadlessHost host({"main", "second"});
  // A question from "second" answers false and does not use up main's one true answer.
  EXPECT_EQ(json_of(host, named("update_start_prompt", "second")), Json(false));
  EXPECT_EQ(json_of(host, named("update_start_prompt", "main")), Json(true));
  EXPECT_EQ(json_of(host, named("update_start_prompt", "main")), Json(false));
}

app::CommandResult throws_sync(ipc::Call&) { throw std::runtime_error("broken"); }
// The throw comes after a suspension, so it leaves a resumed coroutine rather than the first call.
rt::Task<app::CommandResult> throws_async(ipc::Call) {
  co_await rt::sleep_for(std::chrono::milliseconds(1));
  throw std::runtime_error("broken later");
}
// A library call that throws, made by the command's own code: on the main
// thread, and on a blocking worker whose exception the task rethrows.
app::CommandResult reads_past_the_end(ipc::Call&) {
  // at(1) on a one-element vector throws std::out_of_range from library code.
  std::vector<int> one(1);
  return ipc::Json(one.at(1));
}
rt::Task<app::CommandResult> reads_past_the_end_later(ipc::Call) {
  // The throw happens on a blocking worker, and co_await rethrows it into the task.
  auto work = rt::blocking([] {
    std::vector<int> two(1);
    return two.at(2);
  });
  int value = co_await work;
  co_return ipc::Json(value);
}

// "dispatch_test.cc:{line}:{column}" of the first call written as `text`
// ("object.method(") in this file, the column that of the method's name.
std::string place_in_this_file(std::string_view text) {
  std::ifstream in(APP_TESTS_DIR "/dispatch_test.cc");
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (auto at = line.find(text); at != std::string::npos)
      return "dispatch_test.cc:" + std::to_string(n) + ":" + std::to_string(at + text.find('.') + 2);
  return "not found";
}

rt::Task<app::CommandResult> answers_async(ipc::Call call) {
  co_return ipc::Json(call.name);
}

TEST(Dispatch, ExceptionsBecomeOneFailureAndTheProcessGoesOn) {
  // Each Route has exactly one handler: a sync one second or an async one third.
  for (auto route : {app::Route{"boom_now", throws_sync, nullptr}, app::Route{"boom_later", nullptr, throws_async}}) {
    int answers = 0;
    std::string text;
    std::promise<void> answered;
    ipc::Call c = named(std::string(route.name));
    c.respond = ipc::Responder([&](Result<ipc::Answer> r) {
      ++answers;
      text = r ? "" : r.error().text;
      answered.set_value();
    });
    app::run_route(route, c);
    // The async route answers later from another thread, so the test waits on the promise before
    // checking.
    answered.get_future().wait();
    EXPECT_EQ(answers, 1);
    EXPECT_NE(text.find("broken"), std::string::npos) << text;
  }
}

TEST(Dispatch, APanicIsRecordedWhereItWasThrownNotWhereItWasCaught) {
  // A process of its own with a published store (a fork would lack the
  // runtime's threads): the test program started again for this statement,
  // which finds the folder in the environment.
  constexpr const char* kDirVariable = "CLV_TEST_PANIC_DIR";
  // The parent makes the folder. The re-run child finds the variable already set and uses the same
  // folder.
  if (!std::getenv(kDirVariable)) {
    char tmpl[] = "/tmp/clv-dispatch-panic-XXXXXX";
    setenv(kDirVariable, mkdtemp(tmpl), 1);
  }
  std::filesystem::path dir = std::getenv(kDirVariable);
  // The threadsafe style re-runs the test binary for the death statement instead of only forking,
  // so the runtime's threads exist in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run_in_child = [&] {
    auto loaded = improve::load_stats_store(dir / "improve.json", "1.4.5");
    // The record gets a told value before the store is published; the errors checked below are
    // read back from this file.
    loaded.store->record.told = improve::Told{"1", "2026-03-01", 20513};
    improve::publish_stats_store(std::move(loaded.store));
    for (auto route : {app::Route{"boom_now", reads_past_the_end, nullptr},
                       app::Route{"boom_later", nullptr, reads_past_the_end_later}}) {
      std::promise<void> answered;
      ipc::Call c = named(std::string(route.name));
      c.respond = ipc::Responder([&](Result<ipc::Answer>) { answered.set_value(); });
      app::run_route(route, c);
      answered.get_future().wait();
    }
    // _Exit skips destructors and atexit handlers. EXPECT_EXIT needs code 0, and the parent then
    // reads the file.
    std::_Exit(0);
  };
  EXPECT_EXIT(run_in_child(), ::testing::ExitedWithCode(0), "");
  std::ifstream in(dir / "improve.json");
  auto record = improve::read_record(std::string(std::istreambuf_iterator<char>(in), {}));
  std::filesystem::remove_all(dir);
  unsetenv(kDirVariable);
  // Without a month entry there is nothing to compare, so the test stops here.
  ASSERT_TRUE(record && !record->months.empty());
  // Each panic is keyed by the file:line:column of its throwing call, once each, not by where
  // dispatch caught it.
  EXPECT_EQ(record->months.begin()->second.errors,
            (improve::CountMap{{"Panic@" + place_in_this_file("one.at("), 1}, {"Panic@" + place_in_this_file("two.at("), 1}}));
}

TEST(Dispatch, AsyncAnswersArriveAfterTheDispatcherReturned) {
  tools::HeadlessHost host({"main"});
  std::promise<Result<ipc::Answer>> got;
  ipc::Call c = named("async_echo");
  c.respond = ipc::Responder([&](Result<ipc::Answer> r) { got.set_value(std::move(r)); });
  // run_route returns before the answer exists; the promise carries it back from the task.
  app::run_route(app::Route{"async_echo", nullptr, answers_async}, c);
  auto r = got.get_future().get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::get<Json>(r.value()), Json("async_echo"));
}

TEST(Responder, AChannelDroppedUnansweredAnswersAFailure) {
  std::string text;
  { ipc::Responder r([&](Result<ipc::Answer> a) { text = a ? "answered" : a.error().text; }); }
  EXPECT_EQ(text, "the command ended without an answer");
}

TEST(Responder, DeliversOnlyTheFirstAnswer) {
  int n = 0;
  ipc::Responder r([&](Result<ipc::Answer>) { ++n; });
  // The copy shares the answered state. After r.json, both copy.fail and the later r.bytes are
  // dropped.
  auto copy = r;
  r.json(Json(1));
  copy.fail("late");
  r.bytes(Bytes(std::vector<std::uint8_t>{1}));
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(copy.answered());
}

}  // namespace
}  // namespace clv

namespace clv {
namespace {

// Work for windows hops to the main thread and back to a worker.
TEST(OnMain, RunsOnTheMainLoopAndReturnsToTheTask) {
  tools::HeadlessHost host({"main"});
  std::optional<std::thread::id> ran_on, resumed_on;
  // The coroutine takes its references as parameters, not captures, because captures of a
  // temporary lambda would dangle once the coroutine suspends.
  rt::spawn([](ipc::Host& host, std::optional<std::thread::id>& ran_on,
               std::optional<std::thread::id>& resumed_on) -> rt::Task<void> {
    auto id = co_await ipc::on_main(host, [] { return std::this_thread::get_id(); });
    resumed_on = std::this_thread::get_id();
    // ran_on is written on the main loop, the same thread that reads it in run_main_until's
    // predicate.
    host.post_to_main([&ran_on, id] { ran_on = id; });
  }(host, ran_on, resumed_on));
  host.run_main_until([&] { return ran_on.has_value(); });
  // The test thread runs the main loop, so on_main's body ran here while the task resumed
  // elsewhere.
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
  EXPECT_NE(*resumed_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace clv
