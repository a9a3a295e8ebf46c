// Study and series queries against dcmqrscp and Orthanc.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client_support.h"

using namespace clv::test;

using namespace clv;
using namespace clv::dimse;
using ipc::Json;

TEST(DimseClient, StudiesAndSeriesFromDcmqrscp) {
  test::TempDir dir;
  test::TestHost host({"main"});
  auto loaded = test::make_studies(dir.path);
  test::QrScp qr(dir.path, 1, loaded.files);
  auto studies = invoke(host, "dimse_studies", {{"node", node_json(qr.port)}, {"hn", "12345"}});
  ASSERT_TRUE(studies.ok()) << text_of(studies);
  Json want = Json::parse(fmt::format(
      R"([{{"studyUid":"{}","date":"20240102","time":"101010","modality":"","description":"CHEST","accession":"ACC1",)"
      R"("patientName":"DOE JOHN","patientSex":"M","patientAge":"042Y"}},)"
      R"({{"studyUid":"{}","date":"20230505","time":"101010","modality":"","description":"HEAD","accession":"ACC2",)"
      R"("patientName":"DOE JOHN","patientSex":"M","patientAge":"042Y"}}])",
      test::uid_for("A"), test::uid_for("B")));
  EXPECT_EQ(std::get<Json>(*studies), want);
  auto none = invoke(host, "dimse_studies", {{"node", node_json(qr.port)}, {"hn", "999"}});
  EXPECT_EQ(std::get<Json>(*none), Json::array());
  auto series = invoke(host, "dimse_series", {{"node", node_json(qr.port)}, {"studyUid", test::uid_for("A")}});
  ASSERT_TRUE(series.ok()) << text_of(series);
  Json want_series = {{"date", ""},
                      {"series",
                       {{{"seriesUid", test::uid_for("A-s2")}, {"sops", {test::uid_for("A-s2-i1"), test::uid_for("A-s2-i2")}}},
                        {{"seriesUid", test::uid_for("A-s10")}, {"sops", {test::uid_for("A-s10-i1")}}}}}};
  EXPECT_EQ(std::get<Json>(*series), want_series);
  EXPECT_EQ(text_of(invoke(host, "dimse_series", {{"node", node_json(qr.port)}, {"studyUid", "1.2.3 "}})),
            "UID ไม่ถูกต้อง: 1.2.3 ");
}

