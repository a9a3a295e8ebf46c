// dimse_received, dimse_forget, dimse_take_received and the window clean-up
// through the dispatcher, with the receive target moving between sets.
#include <gtest/gtest.h>

#include "dimse/received_store.h"
#include "peers.h"

using namespace clv;
using namespace clv::dimse;
using ipc::Json;

namespace {

Result<ipc::Answer> call(test::TestHost& host, std::string name, Json args, std::string label) {
  return host.invoke(test::make_call(std::move(name), std::move(args), std::move(label)));
}
std::string text_of(const Result<ipc::Answer>& r) { return r.ok() ? "(ok)" : r.error().text; }
void push(const std::string& uid, std::size_t n = 10) { ReceivedStore::get().put(uid, Bytes(std::vector<std::uint8_t>(n, 1))); }
bool held(const std::string& uid) {
  auto& s = ReceivedStore::get();
  std::lock_guard lock(s.mutex());
  return s.find(EntryKind::Pushed, uid) != nullptr;
}

}  // namespace

TEST(ReceiverCommands, TakeByOneOrBothWindows) {
  test::TestHost host({"main"});
  push("1.1");
  EXPECT_TRUE(call(host, "dimse_received", {{"sopUid", "1.1"}}, "main").ok());
  EXPECT_EQ(text_of(call(host, "dimse_received", {{"sopUid", "1.1"}}, "main")), "ภาพนี้ไม่อยู่ในหน่วยความจำแล้ว");
  EXPECT_EQ(text_of(call(host, "dimse_received", {{"sopUid", "1.x"}}, "main")), "UID ไม่ถูกต้อง: 1.x");
  host.set_windows({"main", "second"});
  push("1.2");
  EXPECT_TRUE(call(host, "dimse_received", {{"sopUid", "1.2"}}, "main").ok());
  EXPECT_TRUE(call(host, "dimse_received", {{"sopUid", "1.2"}}, "main").ok()) << "the same window again";
  EXPECT_TRUE(call(host, "dimse_received", {{"sopUid", "1.2"}}, "second").ok());
  EXPECT_FALSE(held("1.2"));
  auto arrivals = call(host, "dimse_take_received", Json::object(), "main");
  EXPECT_EQ(std::get<Json>(*arrivals), Json({"1.1", "1.2"}));
}

TEST(ReceiverCommands, ForgetAndTheReceiveTarget) {
  test::TestHost host({"main", "second", "p1"});
  push("2.1");
  push("2.2");
  // Set 1 is not the target: it forgets only what its windows took.
  EXPECT_TRUE(call(host, "dimse_forget", Json::object(), "p1").ok());
  EXPECT_TRUE(held("2.1"));
  ASSERT_TRUE(call(host, "dimse_received", {{"sopUid", "2.1"}}, "main").ok());  // taken by main, kept for second
  EXPECT_TRUE(call(host, "dimse_forget", Json::object(), "main").ok());
  EXPECT_FALSE(held("2.1"));
  EXPECT_FALSE(held("2.2"));
  EXPECT_EQ(std::get<Json>(*call(host, "dimse_take_received", Json::object(), "main")), Json::array());
  // The target moves to set 1 when set 0 closes, and stays there when set 0 opens again.
  EXPECT_EQ(pick_receive_window(host), std::optional<std::string>("main"));
  host.set_windows({"p1"});
  EXPECT_EQ(pick_receive_window(host), std::optional<std::string>("p1"));
  host.set_windows({"main", "p1"});
  EXPECT_EQ(pick_receive_window(host), std::optional<std::string>("p1"));
  host.set_windows({"second"});
  EXPECT_EQ(pick_receive_window(host), std::optional<std::string>("second"));
  host.set_windows({});
  EXPECT_EQ(pick_receive_window(host), std::nullopt);
}

TEST(ReceiverCommands, WindowClosedDropsWhatItsSetTook) {
  test::TestHost host({"main", "second"});
  push("3.1");
  push("3.2");
  push("3.3");
  ASSERT_TRUE(call(host, "dimse_received", {{"sopUid", "3.1"}}, "main").ok());
  ASSERT_TRUE(call(host, "dimse_received", {{"sopUid", "3.2"}}, "second").ok());
  // "second" closes while "main" stays: what main took is dropped, what second took stays for main.
  host.set_windows({"main"});
  received_window_closed(host, "second");
  EXPECT_FALSE(held("3.1"));
  EXPECT_TRUE(held("3.2")) << "the closing window took it while the other window is open";
  EXPECT_TRUE(held("3.3")) << "untaken images stay";
  host.set_windows({});
  received_window_closed(host, "main");
  EXPECT_FALSE(held("3.2"));
  EXPECT_TRUE(held("3.3"));
}
