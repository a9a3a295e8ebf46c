// Study and series queries against dcmqrscp and Orthanc.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client_support.h"

using namespace clv::test;

using namespace clv;
using namespace clv::dimse;
using ipc::Json;

// The expected values are those the fixture studies written by make_studies hold, queried through
// dcmqrscp; each answer is compared as a whole Json value, so every field, and the order of array
// items, counts.
TEST(DimseClient, StudiesAndSeriesFromDcmqrscp) {
  test::TempDir dir;
  test::TestHost host({"main"});
  auto loaded = test::make_studies(dir.path);
  test::QrScp qr(dir.path, 1, loaded.files);
  // The ID "12345" matches both studies A and B; the expected array puts A (20240102) before B
  // (20230505), so the newer study has to come back first.
  auto studies = invoke(host, "dimse_studies", {{"node", node_json(qr.port)}, {"hn", "12345"}});
  ASSERT_TRUE(studies.ok()) << text_of(studies);
  Json want = Json::parse(fmt::format(
      R"([{{"studyUid":"{}","date":"20240102","time":"101010","modality":"","description":"CHEST","accession":"ACC1",)"
      R"("patientName":"DOE JOHN","patientSex":"M","patientAge":"042Y"}},)"
      R"({{"studyUid":"{}","date":"20230505","time":"101010","modality":"","description":"HEAD","accession":"ACC2",)"
      R"("patientName":"DOE JOHN","patientSex":"M","patientAge":"042Y"}}])",
      test::uid_for("A"), test::uid_for("B")));
  EXPECT_EQ(std::get<Json>(*studies), want);
  // A patient ID that matches nothing gives an empty array rather than an error; the result is
  // read without checking ok().
  auto none = invoke(host, "dimse_studies", {{"node", node_json(qr.port)}, {"hn", "999"}});
  EXPECT_EQ(std::get<Json>(*none), Json::array());
  auto series = invoke(host, "dimse_series", {{"node", node_json(qr.port)}, {"studyUid", test::uid_for("A")}});
  ASSERT_TRUE(series.ok()) << text_of(series);
  // Each series pairs its UID with its SOP instance UIDs; A-s2 has to come before A-s10, and the
  // study date stays empty on this path.
  Json want_series = {{"date", ""},
                      {"series",
                       {{{"seriesUid", test::uid_for("A-s2")}, {"sops", {test::uid_for("A-s2-i1"), test::uid_for("A-s2-i2")}}},
                        {{"seriesUid", test::uid_for("A-s10")}, {"sops", {test::uid_for("A-s10-i1")}}}}}};
  EXPECT_EQ(std::get<Json>(*series), want_series);
  // A UID with a trailing space is refused with an error whose text, trailing space included, must
  // match exactly.
  EXPECT_EQ(text_of(invoke(host, "dimse_series", {{"node", node_json(qr.port)}, {"studyUid", "1.2.3 "}})),
            "UID ไม่ถูกต้อง: 1.2.3 ");
}


#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <fstream>

#include "fake_gateway.h"

namespace {

// The gateway stand-in's fixture studies as DICOM files (UTF-8 text).
std::vector<std::filesystem::path> files_from_fixture(const Json& fixture, const std::filesystem::path& dir) {
  // Writes one DICOM file per image of the fixture, named after its SOP instance UID; series and
  // instance numbers count from 1 in fixture order and start again in each study and series, so
  // the second image of a study's first series gets SeriesNumber 1 and InstanceNumber 2.
  std::vector<std::filesystem::path> out;
  for (const auto& p : fixture["patients"]) {
    for (const auto& s : p["studies"]) {
      int series_no = 0;
      for (const auto& se : s["series"]) {
        ++series_no;
        int inst = 0;
        for (const auto& sop : se["images"]) {
          ++inst;
          DcmFileFormat ff;
          DcmDataset* ds = ff.getDataset();
          auto put = [&](const DcmTagKey& k, const std::string& v) { ds->putAndInsertString(k, v.c_str()); };
          // ISO_IR 192 declares UTF-8, so the fixture's names are stored byte for byte as given.
          put(DCM_SpecificCharacterSet, "ISO_IR 192");
          put(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
          put(DCM_SOPInstanceUID, sop.get<std::string>());
          put(DCM_StudyInstanceUID, s["studyUid"].get<std::string>());
          put(DCM_SeriesInstanceUID, se["seriesUid"].get<std::string>());
          put(DCM_PatientID, p["hn"].get<std::string>());
          put(DCM_PatientName, p["name"].get<std::string>());
          put(DCM_PatientSex, p["sex"].get<std::string>());
          put(DCM_PatientAge, p["age"].get<std::string>());
          put(DCM_PatientBirthDate, p["birthDate"].get<std::string>());
          put(DCM_StudyDate, s["date"].get<std::string>());
          put(DCM_StudyTime, s["time"].get<std::string>());
          put(DCM_StudyDescription, s["description"].get<std::string>());
          put(DCM_AccessionNumber, s["accession"].get<std::string>());
          put(DCM_Modality, s["modality"].get<std::string>());
          put(DCM_SeriesNumber, std::to_string(series_no));
          put(DCM_InstanceNumber, std::to_string(inst));
          auto path = dir / (sop.get<std::string>() + ".dcm");
          // A failed save is recorded as a non-fatal failure, and the path is returned anyway, so
          // the later load reports it too.
          EXPECT_TRUE(ff.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
          out.push_back(path);
        }
      }
    }
  }
  return out;
}

}  // namespace

TEST(DimseQueries, OrthancAnswersAsTheGatewayDoes) {
  // The test needs a private network namespace for Orthanc; where none can be entered it is
  // skipped, not failed.
  if (!enter_private_network()) GTEST_SKIP() << "no private network namespace here";
  TempDir dir;
  TestHost host({"main"});
  Json fixture = Json::parse(std::ifstream(GATEWAY_FIXTURES));
  auto files = files_from_fixture(fixture, dir.path);
  Orthanc orthanc(dir.path, 1);
  ASSERT_TRUE(wait_for_port(orthanc.dicom_port, 20000));
  ASSERT_TRUE(orthanc.load(files));
  pacs::testing::FakeGateway gateway;
  Json node = node_json(orthanc.dicom_port, "ORTHANC", "get");
  for (const auto& p : fixture["patients"]) {
    std::string hn = p["hn"].get<std::string>();
    // Leading zeros are stripped, so an HN "000123" is asked for as "123", and both the DICOM and
    // the gateway paths must still find the patient.
    std::string typed = hn.substr(hn.find_first_not_of('0'));  // as the user types it
    auto dimse = invoke(host, "dimse_studies", {{"node", node}, {"hn", typed}});
    auto gw = invoke(host, "pacs_studies", {{"gateway", gateway.host()}, {"hn", typed}});
    ASSERT_TRUE(dimse.ok()) << text_of(dimse);
    ASSERT_TRUE(gw.ok()) << text_of(gw);
    // The study lists of both paths must be equal for the same typed ID; the stored HN is streamed
    // to explain a mismatch.
    EXPECT_EQ(std::get<Json>(*dimse), std::get<Json>(*gw)) << hn;
    for (const auto& s : p["studies"]) {
      Json args = {{"studyUid", s["studyUid"]}};
      auto ds = invoke(host, "dimse_series", {{"node", node}, {"studyUid", s["studyUid"]}});
      auto gs = invoke(host, "pacs_series", {{"gateway", gateway.host()}, {"studyUid", s["studyUid"]}});
      ASSERT_TRUE(ds.ok()) << text_of(ds);
      ASSERT_TRUE(gs.ok()) << text_of(gs);
      // The gateway's list carries the study date; the DICOM path's is empty by design.
      EXPECT_EQ(std::get<Json>(*ds)["series"], std::get<Json>(*gs)["series"]);
      // Only the series lists are compared, since the dates of the two paths differ.
      EXPECT_EQ(std::get<Json>(*ds)["date"], "");
    }
  }
}
