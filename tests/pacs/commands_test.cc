// The three gateway commands through the dispatcher, against the stand-in
// gateway serving the fixture studies.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fmt/format.h>

#include "fake_gateway.h"
#include "invoke/headless_host.h"
#include "pacs/gateway.h"
#include "pacs/image_cache.h"

namespace clv::pacs {
namespace {

using json = clv::ipc::Json;
using testing::FakeGateway;

const std::string kCtStudy = "1.2.826.0.1.3680043.9.7433.1.1";
const std::string kCtSeries = "1.2.826.0.1.3680043.9.7433.2.11";
const std::string kCtImage = "1.2.826.0.1.3680043.9.7433.3.111";

class PacsCommands : public ::testing::Test {
 protected:
  // Without this, the host set in EnvironmentHostReplacesTheArgument would override the gateway
  // argument in every later test in the process.
  void TearDown() override { unsetenv("CLV_PACS_HOST"); }

  // Sends one call through the headless dispatcher. The label defaults to main, the one window the
  // host is built with; passing nullopt makes a call from no window.
  Result<ipc::Answer> invoke(std::string name, json args, std::optional<std::string> label = "main") {
    ipc::Call c;
    c.name = std::move(name);
    c.label = std::move(label);
    c.body = std::move(args);
    return host.invoke(std::move(c));
  }
  // Turns a result into one string to compare: the error text, the JSON answer dumped, or the word
  // bytes for a binary answer.
  std::string text(const Result<ipc::Answer>& r) {
    if (!r) return r.error().text;
    if (auto* j = std::get_if<json>(&*r)) return j->dump();
    return "bytes";
  }
  json image_args(std::string study = kCtStudy, std::string series = kCtSeries, std::string sop = kCtImage,
                  std::string date = "20240105") {
    return {{"gateway", g.host()}, {"studyUid", study}, {"seriesUid", series}, {"sopUid", sop}, {"date", date}};
  }

  FakeGateway g;
  tools::HeadlessHost host{{"main"}};
};

TEST_F(PacsCommands, StudiesNewestFirstOneRecordPerStudy) {
  // Spaces around gateway and HN are trimmed, and the HN reaches the gateway zero-padded to nine
  // digits: 12345 becomes 000012345 in the form below. Its two studies come newest first, 20240105
  // before 20231231.
  auto r = invoke("pacs_studies", {{"gateway", " " + g.host() + " "}, {"hn", " 12345 "}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(std::get<json>(*r), json::parse(R"([
    {"studyUid":"1.2.826.0.1.3680043.9.7433.1.1","date":"20240105","time":"101530","modality":"CT",
     "description":"ทรวงอก Chest","accession":"AB12345","patientName":"นาย สมชาย ใจดี","patientSex":"M",
     "patientAge":"045Y"},
    {"studyUid":"1.2.826.0.1.3680043.9.7433.1.2","date":"20231231","time":"083000","modality":"MR",
     "description":"Brain","accession":"MR20231","patientName":"นาย สมชาย ใจดี","patientSex":"M",
     "patientAge":"045Y"}])"));
  EXPECT_EQ(g.forms(), std::vector<std::string>{"MfcISAPICommand=sqlminus&file=SelectStudy26.sql&where="
                                                "%20AND%20%28PatientInfo.Patient_ID%3D%27000012345%27%29"});
  EXPECT_EQ(text(invoke("pacs_studies", {{"gateway", g.host()}, {"hn", "999"}})), "[]");
}

TEST_F(PacsCommands, BadInputNeverReachesTheGateway) {
  const std::string hn_text = "HN ต้องเป็นตัวเลข ไม่เกิน 9 หลัก";
  // An injected quote, a letter, empty, ten digits and a sign all fail the HN check. The same text
  // comes back with an empty gateway, so the HN is checked before the gateway address.
  for (const char* hn : {"1' OR '1'='1", "12a45", "", "1234567890", "-1"}) {
    EXPECT_EQ(text(invoke("pacs_studies", {{"gateway", g.host()}, {"hn", hn}})), hn_text) << hn;
    EXPECT_EQ(text(invoke("pacs_studies", {{"gateway", ""}, {"hn", hn}})), hn_text) << hn;
  }
  const std::string uid_text = "UID ไม่ถูกต้อง: ";
  EXPECT_EQ(text(invoke("pacs_series", {{"gateway", g.host()}, {"studyUid", "1.2.3' OR '1'='1"}})),
            uid_text + "1.2.3' OR '1'='1");
  // A UID is not trimmed, unlike the gateway and HN, so the leading space makes it invalid.
  EXPECT_EQ(text(invoke("pacs_series", {{"gateway", g.host()}, {"studyUid", " 1.2.3.4.5"}})), uid_text + " 1.2.3.4.5");
  // The echoed UID is cut: of its 90 characters only the first 70 appear in the error.
  EXPECT_EQ(text(invoke("pacs_series", {{"gateway", g.host()}, {"studyUid", std::string(90, '1')}})),
            uid_text + std::string(70, '1'));
  // Image: study, series, SOP checked in that order, then the date.
  EXPECT_EQ(text(invoke("pacs_image", image_args("1.2.x", "1.2.y"))), uid_text + "1.2.x");
  EXPECT_EQ(text(invoke("pacs_image", image_args(kCtStudy, "1.2.y", "1.2.z"))), uid_text + "1.2.y");
  EXPECT_EQ(text(invoke("pacs_image", image_args(kCtStudy, kCtSeries, "1.2.3&x=1"))), uid_text + "1.2.3&x=1");
  // A year of 2100, seven digits, dashes and a trailing space each fail the date check, which runs
  // only after all three UIDs pass.
  for (const char* date : {"21000101", "2024010", "2024-01-05", "20240105 "})
    EXPECT_EQ(text(invoke("pacs_image", image_args(kCtStudy, kCtSeries, kCtImage, date))), "วันที่ไม่ถูกต้อง") << date;
  EXPECT_EQ(g.request_count(), 0u);

  // A gateway of spaces counts as unset and gets its own text, apart from a malformed address such
  // as a URL with a scheme.
  EXPECT_EQ(text(invoke("pacs_studies", {{"gateway", " "}, {"hn", "1"}})),
            "ยังไม่ได้ตั้งที่อยู่ PACS ของโรงพยาบาล: ใส่ที่ Settings › PACS");
  EXPECT_EQ(text(invoke("pacs_series", {{"gateway", "http://10.1.2.3"}, {"studyUid", kCtStudy}})),
            "ที่อยู่ PACS ไม่ถูกต้อง: ใช้ IP หรือชื่อเครื่อง เช่น 10.1.2.3");
  // Missing keys, wrong types and a call from no window are refused by the dispatcher before the
  // command runs, again without a request.
  EXPECT_EQ(text(invoke("pacs_studies", {{"gateway", g.host()}})),
            "invalid args `hn` for command `pacs_studies`: command pacs_studies missing required key hn");
  EXPECT_EQ(text(invoke("pacs_series", {{"gateway", 5}, {"studyUid", kCtStudy}})),
            "invalid args `gateway` for command `pacs_series`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(text(invoke("pacs_image", image_args(), std::nullopt)), "the calling webview is not in a window");
  EXPECT_EQ(g.request_count(), 0u);
}

TEST_F(PacsCommands, EnvironmentHostReplacesTheArgument) {
  // The variable is used even when the gateway argument is empty, which would otherwise be refused
  // as unset. The call gives one study for HN 7 with exactly one request.
  setenv("CLV_PACS_HOST", g.host().c_str(), 1);
  EXPECT_EQ(std::get<json>(*invoke("pacs_studies", {{"gateway", ""}, {"hn", "7"}})).size(), 1u);
  EXPECT_EQ(g.request_count(), 1u);
}

// A 2xx status carries the answer in its body, none included. A redirect
// (to a log-in page, with no body) is a failure, never "no studies", and is
// neither followed nor tried again, by any of the three commands.
TEST_F(PacsCommands, Success2xxCarriesItsBodyAndEvery3xxFails) {
  // The normal answer for HN 12345 is the reference each 2xx status must reproduce. It must be a
  // non-empty list, so an empty result cannot pass by accident.
  const std::string expected = text(invoke("pacs_studies", {{"gateway", g.host()}, {"hn", "12345"}}));
  ASSERT_EQ(expected.front(), '[');
  ASSERT_NE(expected, "[]");
  for (int code : {201, 203, 206}) {
    g.faults(json::array({{{"kind", "status"}, {"code", code}, {"answer", true}}}));
    EXPECT_EQ(text(invoke("pacs_studies", {{"gateway", g.host()}, {"hn", "12345"}})), expected) << code;
  }
  // A 204 with no body is read as an empty answer, so it gives an empty list, not an error.
  g.faults(json::array({{{"kind", "status"}, {"code", 204}}}));
  EXPECT_EQ(text(invoke("pacs_studies", {{"gateway", g.host()}, {"hn", "12345"}})), "[]");
  // From here on, each 3xx case must add exactly one request, which shows no redirect is followed
  // and no retry is made.
  std::size_t requests = g.request_count();

  const std::pair<std::string, json> calls[] = {
      {"pacs_studies", {{"gateway", g.host()}, {"hn", "12345"}}},
      {"pacs_series", {{"gateway", g.host()}, {"studyUid", kCtStudy}}},
      {"pacs_image", image_args()},
  };
  for (const auto& [command, args] : calls) {
    for (int code : {300, 301, 302, 303, 304, 307, 308, 399}) {
      // With no body, and with the answer itself in the body.
      for (bool answer : {false, true}) {
        json fault = {{"kind", "status"}, {"code", code}};
        if (answer) fault["answer"] = true; else fault["body"] = "";
        g.faults(json::array({fault}));
        // The code in the error comes from the reply, even for an unassigned code such as 399. A
        // full answer in the body does not change the result.
        EXPECT_EQ(text(invoke(command, args)), fmt::format("PACS ตอบกลับผิดพลาด (HTTP {})", code)) << command << " " << code;
        EXPECT_EQ(g.request_count(), ++requests) << command << " " << code;
      }
    }
  }
  auto log = g.log();
  for (const auto& r : log["requests"]) EXPECT_EQ(r["path"], "/EVService/EVService.dll");
}

TEST_F(PacsCommands, StudyListSizeLimit) {
  // The two faults serve the next two calls in turn. An answer of exactly kStudiesLimit bytes
  // still parses, to an empty list, and one byte more is refused.
  g.faults(json::array({{{"kind", "size"}, {"bytes", kStudiesLimit}}, {{"kind", "size"}, {"bytes", kStudiesLimit + 1}}}));
  EXPECT_EQ(text(invoke("pacs_studies", {{"gateway", g.host()}, {"hn", "12345"}})), "[]");
  EXPECT_EQ(text(invoke("pacs_studies", {{"gateway", g.host()}, {"hn", "12345"}})), "ข้อมูลจาก PACS ใหญ่เกินไป");
  EXPECT_EQ(g.request_count(), 2u);
}

TEST_F(PacsCommands, SeriesOfAStudy) {
  auto r = invoke("pacs_series", {{"gateway", g.host()}, {"studyUid", kCtStudy}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(std::get<json>(*r), json::parse(R"({"date":"20240105","series":[
    {"seriesUid":"1.2.826.0.1.3680043.9.7433.2.11","sops":["1.2.826.0.1.3680043.9.7433.3.111",
      "1.2.826.0.1.3680043.9.7433.3.112","1.2.826.0.1.3680043.9.7433.3.113"]},
    {"seriesUid":"1.2.826.0.1.3680043.9.7433.2.12","sops":["1.2.826.0.1.3680043.9.7433.3.121",
      "1.2.826.0.1.3680043.9.7433.3.122"]}]})"));
  EXPECT_EQ(g.forms(), std::vector<std::string>{"MfcISAPICommand=sqlminus&file=SelectSeriesImage19a.sql&key="
                                                "StudyInfo.Study_Instance_UID%3D%271.2.826.0.1.3680043.9.7433.1.1%27"
                                                "&where="});
}

TEST_F(PacsCommands, ImageBytes) {
  auto r = invoke("pacs_image", image_args());
  ASSERT_TRUE(r) << r.error().text;
  const auto& bytes = std::get<Bytes>(*r);
  ASSERT_GT(bytes.size(), 64u * 64 * 2);
  EXPECT_EQ(std::memcmp(bytes.data() + 128, "DICM", 4), 0);
  EXPECT_EQ(g.forms(), std::vector<std::string>{
                           "MfcISAPICommand=getImage&createDate=20240105&studyIUID=1.2.826.0.1.3680043.9.7433.1.1"
                           "&seriesIUID=1.2.826.0.1.3680043.9.7433.2.11&sopIUID=1.2.826.0.1.3680043.9.7433.3.111"
                           "&position=0&imageType=D&discNo=&discSide=1&LANG=th"});
  // An empty date is allowed and is sent as an empty createDate. A SOP the gateway does not know
  // gives an error, not empty bytes.
  ASSERT_TRUE(invoke("pacs_image", image_args(kCtStudy, kCtSeries, kCtImage, "")));
  EXPECT_TRUE(g.forms().back().starts_with("MfcISAPICommand=getImage&createDate=&studyIUID="));
  EXPECT_EQ(text(invoke("pacs_image", image_args(kCtStudy, kCtSeries, "1.2.3.4.5.404"))),
            "PACS ไม่ได้ส่งไฟล์ DICOM กลับมา");
}

TEST_F(PacsCommands, ImageIsTheFirstPart10Field) {
  // Builds one binary field of size bytes as hex: all zeros, the dicm hex at hex offset 256 (byte
  // 128), and tag as the last byte. For size 132 the tag overwrites the marker's last byte; for
  // 133 it lands just after the marker.
  auto part10 = [](std::size_t size, char tag) {
    std::string h(size * 2, '0');
    std::string dicm = "4449434D";
    h.replace(256, 8, dicm);
    h.replace(h.size() - 2, 2, fmt::format("{:02X}", tag));
    return json{{"hex", h}};
  };
  g.faults(json::array({{{"kind", "rows"}, {"rows", json::array({json::array({"x", part10(132, 1)})})}},
                        {{"kind", "rows"},
                         {"rows", json::array({json::array({"x", part10(132, 1)}),
                                               json::array({part10(133, 2), part10(200, 3)})})}}}));
  // The first answer holds only the spoiled 132-byte field, so it is refused. In the second, the
  // 133-byte field with tag 2 is taken, the first valid one in reading order, ahead of the
  // 200-byte field.
  EXPECT_EQ(text(invoke("pacs_image", image_args())), "PACS ไม่ได้ส่งไฟล์ DICOM กลับมา");
  auto r = invoke("pacs_image", image_args());
  ASSERT_TRUE(r) << r.error().text;
  const auto& bytes = std::get<Bytes>(*r);
  EXPECT_EQ(bytes.size(), 133u);
  EXPECT_EQ(bytes.data()[132], 2);
}

TEST_F(PacsCommands, AnImageMuchSmallerThanItsAnswerIsCopiedOut) {
  // A 1 MiB text field comes before a binary field of 256 + 8 + 400 = 664 hex digits, which is 332
  // bytes.
  g.faults(json::array({{{"kind", "rows"},
                         {"rows", json::array({json::array({std::string(1 << 20, 'x'), {{"hex", std::string(256, '0') +
                                                                                              "4449434D" + std::string(400, '1')}}})})}}}));
  auto r = invoke("pacs_image", image_args());
  ASSERT_TRUE(r) << r.error().text;
  const auto& bytes = std::get<Bytes>(*r);
  ASSERT_EQ(bytes.size(), 332u);
  EXPECT_EQ(bytes.held(), 332u);  // the megabyte around it is not held
}

TEST(ImageField, SliceOnlyWhenTheRestIsSmall) {
  struct Case {
    std::size_t answer, field;
    bool slice;
  };
  // The field is read at offset 5. When answer size minus field size is 10 or 100, the result is a
  // slice sharing the answer's buffer; at 200 or about a megabyte, it is a copy.
  for (auto c : {Case{1000, 990, true}, Case{1700, 1600, true}, Case{1700, 1500, false}, Case{1 << 20, 600, false}}) {
    Bytes answer(std::vector<std::uint8_t>(c.answer, 7));
    Bytes field = image_field_bytes(answer, 5, c.field);
    EXPECT_EQ(field.size(), c.field);
    EXPECT_EQ(field.shares_buffer_with(answer), c.slice) << c.answer << " " << c.field;
    EXPECT_EQ(field.data()[0], 7);
  }
}

}  // namespace
}  // namespace clv::pacs
