// Queries and retrieval against Odil, a DICOM stack of its own, serving one
// association at a time as some PACS do: it accepts an association, serves
// it to its end, and only then listens again (tests/dimse/odil_peer.py).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client_support.h"
#include "dimse/commands.h"
#include "runtime/runtime.h"

using namespace clv;
using namespace clv::test;

namespace {

// "Yamada^Tarou=山田^太郎=やまだ^たろう" in ISO 2022 IR 87: the two-byte
// "ま" is 0x24 0x5E, its second byte that of "^".
const std::string kJapaneseName =
    "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B";

class OdilNode : public ::testing::Test {
 protected:
  void SetUp() override {
    auto files = dir.path / "files";
    std::filesystem::create_directories(files);
    // One study of three series of 3, 2 and 2 images.
    for (int series : {1, 2, 3}) {
      for (int i = 1; i <= (series == 1 ? 3 : 2); ++i) {
        FileSpec f;
        f.study_uid = uid_for("odil");
        f.series_uid = uid_for("odil-s" + std::to_string(series));
        f.sop_uid = uid_for("odil-s" + std::to_string(series) + "-i" + std::to_string(i));
        f.series_number = std::to_string(series);
        f.instance_number = std::to_string(i);
        f.charset = "\\ISO 2022 IR 87";
        f.patient_name = kJapaneseName;
        bytes[f.sop_uid] = write_dicom(files / (f.sop_uid + ".dcm"), f);
        specs.push_back(f);
      }
    }
    port = free_port();
    peer = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/python3", ODIL_PEER, std::to_string(port), files.string(),
                                 (dir.path / "associations.log").string()},
        dir.path / "odil.log");
    ASSERT_TRUE(wait_for_listener(port));
  }
  Json node() { return node_json(port, "ODIL", "get"); }

  TempDir dir;
  TestHost host{{"main"}};
  std::vector<FileSpec> specs;
  std::map<std::string, std::vector<std::uint8_t>> bytes;
  std::uint16_t port = 0;
  std::unique_ptr<Process> peer;
};

}  // namespace

TEST_F(OdilNode, AStudyOfThreeSeriesComesImageByImageFromANodeOfOneAssociation) {
  auto listed = invoke(host, "dimse_series", {{"node", node()}, {"studyUid", specs.front().study_uid}});
  ASSERT_TRUE(listed.ok()) << text_of(listed);
  const auto& series = std::get<Json>(*listed)["series"];
  ASSERT_EQ(series.size(), 3u) << series.dump();
  // The node listens again once the query's association has ended.
  ASSERT_TRUE(wait_for_listener(port));
  // One image at a time, series after series, as the download queue asks.
  std::size_t fetched = 0;
  for (const auto& s : series) {
    for (const auto& sop : s["sops"]) {
      auto r = invoke(host, "dimse_image",
                      {{"node", node()},
                       {"studyUid", specs.front().study_uid},
                       {"seriesUid", s["seriesUid"]},
                       {"sopUid", sop}});
      ASSERT_TRUE(r.ok()) << "series " << s["seriesUid"] << ", image " << sop << ": " << text_of(r);
      EXPECT_EQ(data_set_of(bytes_answer(r)), data_set_of(bytes[sop.get<std::string>()]));
      ++fetched;
    }
  }
  EXPECT_EQ(fetched, specs.size());

  // Six at once across the series, as the queue asks for the first image of
  // every series: the node still takes one association.
  std::vector<Result<ipc::Answer>> results(specs.size(), fail("not asked"));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < specs.size();) {
        ipc::Call call = make_call("dimse_image", {{"node", node()},
                                                   {"studyUid", specs[i].study_uid},
                                                   {"seriesUid", specs[i].series_uid},
                                                   {"sopUid", specs[i].sop_uid}});
        call.host = &host;
        results[i] = rt::Runtime::get().block_on(dimse::dimse_image(std::move(call)));
      }
    });
  for (auto& t : workers) t.join();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    ASSERT_TRUE(results[i].ok()) << "at once, image " << i << ": " << text_of(results[i]);
    EXPECT_EQ(data_set_of(bytes_answer(results[i])), data_set_of(bytes[specs[i].sop_uid]));
  }
}

TEST_F(OdilNode, JapaneseNamesInIso2022AreDecoded) {
  auto studies = invoke(host, "dimse_studies", {{"node", node()}, {"hn", "12345"}});
  ASSERT_TRUE(studies.ok()) << text_of(studies);
  const auto& list = std::get<Json>(*studies);
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["patientName"], "Yamada Tarou=山田 太郎=やまだ たろう");
}

TEST_F(OdilNode, AQueryOrAnEchoRightAfterAnImageIsTakenByANodeOfOneAssociation) {
  // The image's association is kept a moment for the images that may follow;
  // the echo and the query asked for meanwhile must not need a second one.
  for (const std::string command : {"dimse_echo", "dimse_series"}) {
    const auto& f = specs.front();
    auto image = invoke(host, "dimse_image",
                        {{"node", node()}, {"studyUid", f.study_uid}, {"seriesUid", f.series_uid}, {"sopUid", f.sop_uid}});
    ASSERT_TRUE(image.ok()) << text_of(image);
    auto r = invoke(host, command, {{"node", node()}, {"studyUid", f.study_uid}});
    EXPECT_TRUE(r.ok()) << command << " right after an image: " << text_of(r);
    ASSERT_TRUE(wait_for_listener(port));
  }
}
