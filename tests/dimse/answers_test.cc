// How query answers become record fields: element text and its Thai rule,
// order numbers, the modality and name rules.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include <limits>

#include "dimse/dataset.h"
#include "dimse/query.h"

using namespace clv::dimse;

// With no Specific Character Set, element_text reads the bytes as TIS-620 and returns UTF-8, and
// trims the spaces around "CHEST".
TEST(QueryAnswers, ElementTextAndUndeclaredThai) {
  DcmDataset ds;
  // "สมชาย" in TIS-620, without a Specific Character Set.
  ds.putAndInsertString(DCM_PatientName, "\xCA\xC1\xAA\xD2\xC2^");
  ds.putAndInsertString(DCM_StudyDescription, "  CHEST  ");
  EXPECT_EQ(element_text(ds, 0x0010, 0x0010), "สมชาย^");
  EXPECT_EQ(element_text(ds, 0x0008, 0x1030), "CHEST");
  // (0008,0050) was never inserted, so an absent element gives an empty string.
  EXPECT_EQ(element_text(ds, 0x0008, 0x0050), "");
  // Declared: left as the reader decoded it.
  ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
  ds.putAndInsertString(DCM_PatientName, "DOE^JOHN^^^");
  EXPECT_EQ(element_text(ds, 0x0010, 0x0010), "DOE^JOHN^^^");
  ds.putAndInsertString(DCM_StudyInstanceUID, "1.2.3");
  ds.putAndInsertString(DCM_ModalitiesInStudy, "CT\\SR\\MR");
  // study_from_dataset turns name carets into single spaces and drops the empty parts, and joins
  // modalities with "/": SR is dropped beside CT and MR, yet kept when the list is only SR and KO.
  auto r = study_from_dataset(ds);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->patientName, "DOE JOHN");
  EXPECT_EQ(r->modality, "CT/MR");
  for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{
           {"SR\\KO", "SR/KO"}, {"DOC", "DOC"}, {"MR", "MR"}, {"", ""}}) {
    ds.putAndInsertString(DCM_ModalitiesInStudy, in);
    EXPECT_EQ(study_from_dataset(ds)->modality, out) << in;
  }
  // One bad character in the Study Instance UID makes the whole record fail.
  ds.putAndInsertString(DCM_StudyInstanceUID, "1.2.3a");
  EXPECT_FALSE(study_from_dataset(ds));
}

TEST(QueryAnswers, OrderNumbers) {
  // Anything that is not a whole signed decimal within int64 comes out as int64 max, which is also
  // what the largest valid value gives; int64 min still parses.
  constexpr auto last = std::numeric_limits<std::int64_t>::max();
  for (auto [in, out] : std::vector<std::pair<const char*, std::int64_t>>{
           {"2", 2}, {"+7", 7}, {"-1", -1}, {"", last}, {"+", last}, {"3a", last}, {"1.5", last},
           {"9223372036854775807", last}, {"9223372036854775808", last}, {"-9223372036854775808",
            std::numeric_limits<std::int64_t>::min()}})
    EXPECT_EQ(order_number(in), out) << in;
}
