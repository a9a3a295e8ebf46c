// Study and series records read from gateway rows, their order and JSON.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "pacs/records.h"
#include "pacs/series.h"
#include "pacs/studies.h"

namespace clv::pacs {
namespace {

// Rows hold views: the text of rows made here lives as long as the test program.
std::string_view kept(std::string text) {
  // A deque never moves its elements when appending, so views returned earlier stay valid as more
  // texts are added, and the static lives until the program ends.
  static std::deque<std::string> texts;
  return texts.emplace_back(std::move(text));
}

// A row of `n` empty fields with some columns set.
TextRow row(std::size_t n, const std::map<std::size_t, std::string>& set) {
  // Fields not named in set stay as empty views.
  TextRow r(n);
  for (auto& [i, v] : set) r[i] = kept(v);
  return r;
}

// kCtClass is a DICOM-defined UID, which the study and instance candidate checks turn away.
const std::string kUid = "1.2.3.4.5.6";
const std::string kCtClass = "1.2.840.10008.5.1.4.1.1.2";

// normalize_hn trims surrounding blanks and left-pads one to nine ASCII digits with zeros to nine
// characters; ten digits, letters, signs, quotes, non-ASCII digits, and empty or blank text all
// give the same error.
TEST(NormalizeHn, PadsDigitsAndRefusesTheRest) {
  EXPECT_EQ(*normalize_hn(" 12345 "), "000012345");
  EXPECT_EQ(*normalize_hn("0"), "000000000");
  EXPECT_EQ(*normalize_hn("123456789"), "123456789");
  for (const char* bad : {"1234567890", "12a45", "-1", "", "  ", "1' OR '1'='1", "๑๒๓"})
    EXPECT_EQ(normalize_hn(bad).error().text, "HN ต้องเป็นตัวเลข ไม่เกิน 9 หลัก") << bad;
}

// Four components are too few, an empty component is refused, and the 65-character UID is over the
// allowed length.
TEST(StudyUid, Candidates) {
  EXPECT_TRUE(is_study_uid_candidate("1.2.3.4.5.6"));
  EXPECT_TRUE(is_study_uid_candidate("1.2.840.10008.123456.1.2"));
  EXPECT_FALSE(is_study_uid_candidate(kCtClass));
  EXPECT_FALSE(is_study_uid_candidate("1.2.3.4"));
  EXPECT_FALSE(is_study_uid_candidate("1.2..3.4.5"));
  EXPECT_FALSE(is_study_uid_candidate("1.2.3.4." + std::string(57, '1')));  // 65 characters

  // 1.2.3.4.5.66 and 1.2.3.4.5.77 tie at 12 characters, so the later one wins, and "x" and
  // kCtClass are passed over; a row with no candidate gives no record at all.
  auto r = study_from_row({"x", kCtClass, kUid, "1.2.3.4.5.66", "1.2.3.4.5.77"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->studyUid, "1.2.3.4.5.77");  // longest, then further right
  EXPECT_FALSE(study_from_row({kCtClass, "20240101"}));
}

// Dates must be eight digits: 19991231 and 20240105 qualify and the latest is taken, while
// 30000101, a seven-digit value and a dashed value are not. Column 27 is the trimmed modality and
// column 28 the description unless it holds a UID, in which case the description is found by
// content. Without column 27, only an exact upper-case modality such as MR counts.
TEST(StudyFromRow, ColumnAndContentRules) {
  // Column 4 gives the name, trimmed with carets turned to spaces, and must have more than one
  // character and no digit; column 8 gives the sex, column 11 an age like 045Y (045y, 45Y, 0045Y
  // and Thai text are refused), and column 14 a six-digit time with optional fraction. "Male" in
  // column 8 ends up as the description.
  struct Case {
    const char* name;
    TextRow row;
    std::vector<std::string> want;  // the record's fields in order; missing ones empty
  } cases[] = {
      {"dates: the latest real one",
       {kUid, "19991231", "20240105", "30000101", "2024010", "2024-01-05"},
       {kUid, "20240105"}},
      {"fixed modality and description",
       row(30, {{0, kUid}, {27, " CT "}, {28, "Chest PA"}}),
       {kUid, "", "", "CT", "Chest PA"}},
      {"a UID in column 28 is no description",
       row(30, {{0, kUid}, {27, "CT"}, {28, "1.2.3"}, {6, "Lung"}}),
       {kUid, "", "", "CT", "Lung"}},
      {"28 fields: no column 28", row(28, {{0, kUid}, {27, "MR"}, {3, "Knee"}}), {kUid, "", "", "MR", "Knee"}},
      {"modality by content, exact only",
       row(10, {{0, kUid}, {1, " CT"}, {2, "mr"}, {3, "MR"}}),
       {kUid, "", "", "MR", "CT"}},  // " CT" is three bytes: a description candidate
      {"patient fields",
       row(15, {{0, kUid}, {4, " SMITH^JOHN "}, {8, " M "}, {11, "045Y"}, {14, "101530.123"}}),
       {kUid, "", "101530.123", "", "M", "", "SMITH JOHN", "M", "045Y"}},
      {"caret first", row(12, {{0, kUid}, {4, "^DOE"}, {8, "Male"}, {11, "045y"}}), {kUid, "", "", "", "Male", "", "DOE"}},
      {"one character, or a digit, is no name", row(12, {{0, kUid}, {4, "A"}, {11, "45Y"}}), {kUid}},
      {"name with digit", row(12, {{0, kUid}, {4, "DOE2"}, {8, "U"}, {11, "0045Y"}}), {kUid}},
      {"Thai name, Thai age is none", row(12, {{0, kUid}, {4, "สม^ใจ"}, {11, "1ก"}}), {kUid, "", "", "", "", "", "สม ใจ"}},
      {"time rules", row(15, {{0, kUid}, {14, "10:15"}}), {kUid}},
      {"short time", row(15, {{0, kUid}, {14, "101"}}), {kUid}},
      {"accession: first with letters and digits",
       row(8, {{0, kUid}, {1, "123456"}, {2, "ABCDEF"}, {3, "AB-12345"}, {5, "A1B2"}, {6, "AB12345"}, {7, "ZZ99999"}}),
       {kUid, "", "", "", "ABCDEF", "AB12345"}},
      {"description candidates: longest trimmed, right wins ties, never column 4",
       row(8, {{0, kUid}, {1, "Knee "}, {2, " Hand"}, {3, "BMD"}, {4, "Long Name Here"}, {5, "A_B"}, {6, "X^Y"}}),
       {kUid, "", "", "BMD", "Hand", "", "Long Name Here"}},
  };
  // Accession: AB-12345 and A1B2 are passed over, and AB12345 is taken before ZZ99999, while
  // letters-only ABCDEF becomes the description. Description: "Knee " and " Hand" both trim to
  // four characters and the right one wins, BMD becomes the modality, and column 4 stays the
  // patient name.
  for (const auto& c : cases) {
    auto r = study_from_row(c.row);
    ASSERT_TRUE(r) << c.name;
    auto want = c.want;
    // Cases list only the leading fields they check; padding to the record's nine fields fills the
    // rest with empty strings.
    want.resize(9);
    EXPECT_EQ(std::vector<std::string>({r->studyUid, r->date, r->time, r->modality, r->description, r->accession,
                                        r->patientName, r->patientSex, r->patientAge}),
              want)
        << c.name;
  }
}

// Study UIDs in list order, so a sorted list can be compared in one expectation.
std::vector<std::string> uids(const std::vector<StudyRecord>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.studyUid);
  return out;
}

TEST(StudyOrder, NewestFirstStableAndAdjacentRepeatsDropped) {
  auto rec = [](std::string uid, std::string date, std::string time) {
    StudyRecord r;
    r.studyUid = uid;
    r.date = date;
    r.time = time;
    return r;
  };
  // sort_studies puts the newest date first, then the newest time; an empty time sorts after every
  // time on the same date (3 after 4 and 5), and an empty date after every dated study (2 last,
  // whatever its time). Equal keys keep their input order, so 4, 5, 4 stay as given.
  std::vector<StudyRecord> v = {rec("1.1.1.1.1", "20231231", "0900"), rec("1.1.1.1.2", "", "1000"),
                                rec("1.1.1.1.3", "20240105", ""),     rec("1.1.1.1.4", "20240105", "0800"),
                                rec("1.1.1.1.5", "20240105", "0800"), rec("1.1.1.1.4", "20240105", "0800")};
  sort_studies(v);
  EXPECT_EQ(uids(v), (std::vector<std::string>{"1.1.1.1.4", "1.1.1.1.5", "1.1.1.1.4", "1.1.1.1.3", "1.1.1.1.1",
                                               "1.1.1.1.2"}));
  drop_adjacent_repeats(v);  // the two 4s are not adjacent: both stay
  EXPECT_EQ(v.size(), 6u);

  // Rows of one study next to each other after sorting: the first stays.
  auto rows = std::vector<TextRow>{{"1.1.1.1.9", "20200101", "FIRST"}, {"1.1.1.1.8", "20210101"},
                                   {"1.1.1.1.9", "20200101", "SECOND"}};
  // Both 1.1.1.1.9 rows share a date, so they sort next to each other and only the first,
  // described as FIRST, stays; the 2021 study sorts ahead of them.
  auto studies = studies_from_rows(rows);
  ASSERT_EQ(studies.size(), 2u);
  EXPECT_EQ(studies[1].studyUid, "1.1.1.1.9");
  EXPECT_EQ(studies[1].description, "FIRST");
  // Empty input gives an empty list, and an empty list writes as [].
  EXPECT_TRUE(studies_from_rows({}).empty());
  EXPECT_EQ(write_studies_json({}), "[]");
}

// write_studies_json writes all nine fields in a fixed order, empty ones included; quote,
// backslash and newline are escaped, while Thai text passes through unescaped.
TEST(StudyJson, ExactText) {
  StudyRecord r;
  r.studyUid = "1.2.3.4.5";
  r.date = "20240131";
  r.patientName = "นาย \"A\"\\\n";
  EXPECT_EQ(write_studies_json({r, r}),
            "[{\"studyUid\":\"1.2.3.4.5\",\"date\":\"20240131\",\"time\":\"\",\"modality\":\"\",\"description\":\"\","
            "\"accession\":\"\",\"patientName\":\"นาย \\\"A\\\"\\\\\\n\",\"patientSex\":\"\",\"patientAge\":\"\"},"
            "{\"studyUid\":\"1.2.3.4.5\",\"date\":\"20240131\",\"time\":\"\",\"modality\":\"\",\"description\":\"\","
            "\"accession\":\"\",\"patientName\":\"นาย \\\"A\\\"\\\\\\n\",\"patientSex\":\"\",\"patientAge\":\"\"}]");
}

// The HN or study UID sits inside a quoted condition after where= or key=, and the whole condition
// is percent-encoded, spaces as %20; the series form leaves where= empty.
TEST(StudiesForm, ByteForByte) {
  EXPECT_EQ(studies_form("000012345"),
            "MfcISAPICommand=sqlminus&file=SelectStudy26.sql&where=%20AND%20%28PatientInfo.Patient_ID%3D%27000012345%27%29");
  EXPECT_EQ(series_form("1.2.3.4.5"),
            "MfcISAPICommand=sqlminus&file=SelectSeriesImage19a.sql&key=StudyInfo.Study_Instance_UID%3D%271.2.3.4.5%27&where=");
}

// ---- series ----

const std::string kStudy = "1.2.3.4.5";

// Parses the rows against kStudy and renders the JSON that the comparisons check.
std::string series_text(const std::vector<TextRow>& rows) { return write_series_json(series_from_rows(rows, kStudy)); }

// In the first case, series keep the order of their first instance, a repeated row's instance is
// listed once, and the date comes from the row that has one.
TEST(SeriesList, ColumnRules) {
  // The study UID itself and DICOM-defined UIDs such as kCtClass are never instance candidates.
  EXPECT_TRUE(is_instance_uid_candidate(kStudy, "1.2.840.10008.123456.1"));
  EXPECT_FALSE(is_instance_uid_candidate(kStudy, kStudy));
  EXPECT_FALSE(is_instance_uid_candidate(kStudy, kCtClass));

  // Series, instance, SOP class: the column before the DICOM-defined UID holds the instances.
  EXPECT_EQ(series_text({{"1.2.3.4.5.1", "1.2.3.4.5.1.1", kCtClass, "20240131"},
                         {"1.2.3.4.5.1", "1.2.3.4.5.1.2", kCtClass},
                         {"1.2.3.4.5.2", "1.2.3.4.5.2.1", kCtClass},
                         {"1.2.3.4.5.1", "1.2.3.4.5.1.1", kCtClass}}),
            "{\"date\":\"20240131\",\"series\":[{\"seriesUid\":\"1.2.3.4.5.1\",\"sops\":[\"1.2.3.4.5.1.1\","
            "\"1.2.3.4.5.1.2\"]},{\"seriesUid\":\"1.2.3.4.5.2\",\"sops\":[\"1.2.3.4.5.2.1\"]}]}");

  // No DICOM-defined UID: the column with more distinct values holds the instances.
  EXPECT_EQ(series_text({{"1.2.3.4.5.1.1", "1.2.3.4.5.1"}, {"1.2.3.4.5.1.2", "1.2.3.4.5.1"}}),
            "{\"date\":\"\",\"series\":[{\"seriesUid\":\"1.2.3.4.5.1\",\"sops\":[\"1.2.3.4.5.1.1\",\"1.2.3.4.5.1.2\"]}]}");
  // Equal counts: the higher column is the instance column.
  EXPECT_EQ(series_text({{"1.2.3.4.5.1", "1.2.3.4.5.9"}}),
            "{\"date\":\"\",\"series\":[{\"seriesUid\":\"1.2.3.4.5.1\",\"sops\":[\"1.2.3.4.5.9\"]}]}");

  // One qualifying column: everything under the study UID; the study UID itself never counts.
  EXPECT_EQ(series_text({{kStudy, "1.2.3.4.5.7", "19990101"}, {kStudy, "1.2.3.4.5.8", "20240101"}}),
            "{\"date\":\"19990101\",\"series\":[{\"seriesUid\":\"1.2.3.4.5\",\"sops\":[\"1.2.3.4.5.7\","
            "\"1.2.3.4.5.8\"]}]}");

  // A series field that is no candidate puts the instance under the study UID.
  EXPECT_EQ(series_text({{"1.2.3.4.5.1", "1.2.3.4.5.1.1", kCtClass},
                         {"x", "1.2.3.4.5.1.2", kCtClass},
                         {"1.2.3.4.5.1", "1.2.3.4.5.1.3", kCtClass}}),
            "{\"date\":\"\",\"series\":[{\"seriesUid\":\"1.2.3.4.5.1\",\"sops\":[\"1.2.3.4.5.1.1\","
            "\"1.2.3.4.5.1.3\"]},{\"seriesUid\":\"1.2.3.4.5\",\"sops\":[\"1.2.3.4.5.1.2\"]}]}");

  // A column with candidates in fewer than half of the rows does not qualify.
  EXPECT_EQ(series_text({{"1.2.3.4.5.1"}, {"a"}, {"b"}}), "{\"date\":\"\",\"series\":[]}");
  // Exactly half qualifies.
  EXPECT_EQ(series_text({{"1.2.3.4.5.1"}, {"a"}}),
            "{\"date\":\"\",\"series\":[{\"seriesUid\":\"1.2.3.4.5\",\"sops\":[\"1.2.3.4.5.1\"]}]}");
  // No rows give an empty series list and an empty date.
  EXPECT_EQ(series_text({}), "{\"date\":\"\",\"series\":[]}");
  // Rows too short to have the column are skipped: only "b" appears at index 1, so the count is 1.
  EXPECT_EQ(count_distinct_in_column({{"a", "b"}, {"a"}, {"c", "b"}}, 1), 1u);
}

TEST(SeriesList, ManyRowsGroupQuickly) {
  // 300,000 instances in 3 series: hash look-ups keep this to a blink.
  std::vector<TextRow> rows;
  // Fields view kept() texts and kCtClass, so they outlive the loop; i % 3 spreads the instances
  // evenly, 100,000 per series.
  for (int i = 0; i < 300000; ++i)
    rows.push_back({kept("1.2.3.4.5." + std::to_string(i % 3)), kept("1.2.3.4.5.9." + std::to_string(i)), kCtClass});
  auto list = series_from_rows(rows, kStudy);
  ASSERT_EQ(list.series.size(), 3u);
  // series[0] is 1.2.3.4.5.0, the series seen first.
  EXPECT_EQ(list.series[0].sops.size(), 100000u);
}

}  // namespace
}  // namespace clv::pacs
