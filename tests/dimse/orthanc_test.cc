// Verification, retrieval and sending against Orthanc, run in a private
// network namespace (Orthanc listens on every interface).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "client_support.h"
#include "dimse/received_store.h"

using namespace clv;
using namespace clv::test;
using namespace std::chrono_literals;

namespace {

// Fixture that starts Orthanc inside a private network namespace and loads it with generated
// studies. The order in SetUp matters: the namespace is entered before any server starts, and the
// receiver exists before Orthanc because Orthanc's configuration needs the receiver's port.
class OrthancPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a namespace the test is skipped rather than starting Orthanc on the shared network.
    if (!enter_private_network()) GTEST_SKIP() << "no private network namespace here";
    loaded = make_studies(dir.path);
    rx = std::make_unique<Listening>(host);
    // The receiver's port goes into Orthanc's configuration as modality CALVORA, the place where
    // C-MOVE sends its images.
    orthanc = std::make_unique<Orthanc>(dir.path, rx->port);
    ASSERT_TRUE(wait_for_port(orthanc->dicom_port, 20000));
    ASSERT_TRUE(orthanc->load(loaded.files));
  }
  // `retrieve` picks C-MOVE ("move") or C-GET ("get") for image requests to this node.
  Json node(std::string retrieve) { return node_json(orthanc->dicom_port, "ORTHANC", retrieve); }

  TempDir dir;
  TestHost host{{"main"}};
  Loaded loaded;
  std::unique_ptr<Listening> rx;
  std::unique_ptr<Orthanc> orthanc;
};

}  // namespace

TEST_F(OrthancPeer, EchoRetrieveBothWaysAndSend) {
  EXPECT_TRUE(invoke(host, "dimse_echo", {{"node", node("get")}}).ok());
  // Orthanc checks the called AE title, so a wrong title gets the association refused, and the
  // error text names both titles.
  EXPECT_EQ(text_of(invoke(host, "dimse_echo", {{"node", node_json(orthanc->dicom_port, "WRONG", "get")}})),
            "PACS ไม่รับการเชื่อมต่อ: ตรวจ AE title ของ PACS (WRONG) และของเครื่องนี้ (CALVORA) ที่ลงทะเบียนไว้กับ PACS");
  for (std::string how : {"move", "get"}) {
    // Two images from the loaded set, the first and the fourth, are fetched by each retrieval
    // method.
    for (std::size_t i : {0, 3}) {
      const auto& f = loaded.specs[i];
      auto r = invoke(host, "dimse_image",
                      {{"node", node(how)}, {"studyUid", f.study_uid}, {"seriesUid", f.series_uid}, {"sopUid", f.sop_uid}});
      ASSERT_TRUE(r.ok()) << how << ": " << text_of(r);
      EXPECT_EQ(data_set_of(bytes_answer(r)), data_set_of(loaded.bytes[f.sop_uid])) << how;
    }
  }
  // A new object sent to Orthanc can be fetched back unchanged.
  FileSpec extra;
  extra.study_uid = uid_for("C");
  extra.series_uid = uid_for("C-s");
  extra.sop_uid = uid_for("C-i");
  auto bytes = write_dicom(dir.path / "extra.dcm", extra);
  // The object goes as raw bytes in the body, with the node in a header instead of JSON arguments.
  ipc::Call call = make_call("dimse_send", Json());
  call.body = Bytes(bytes);
  call.headers["node"] = node("get").dump();
  auto sent = host.invoke(std::move(call));
  ASSERT_TRUE(sent.ok()) << text_of(sent);
  auto back = invoke(host, "dimse_image",
                     {{"node", node("get")}, {"studyUid", extra.study_uid}, {"seriesUid", extra.series_uid},
                      {"sopUid", extra.sop_uid}});
  // The two are compared by data set rather than by whole file bytes.
  EXPECT_EQ(data_set_of(bytes_answer(back)), data_set_of(bytes));
  // An image Orthanc does not hold.
  auto missing = invoke(host, "dimse_image",
                        {{"node", node("move")}, {"studyUid", extra.study_uid}, {"seriesUid", extra.series_uid},
                         {"sopUid", "1.2.3.4.5"}});
  EXPECT_FALSE(missing.ok());
}
