// The ISO 2022 decoder on the Japanese sets DCMTK's converter cannot read here,
// and what it does with delimiters, undefined bytes and unknown sets.
#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include "dimse/iso2022.h"

using namespace clv::dimse;

TEST(Iso2022, DecodesTheJapaneseSetsByTheirEscapes) {
  struct Case {
    std::string bytes;
    std::vector<std::string> terms;
    std::string_view delimiters;
    std::string text;
  };
  const std::vector<Case> cases = {
      // Kanji and hiragana with ASCII in between; "ま" holds the byte of "^".
      {"Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B",
       {"", "ISO 2022 IR 87"}, kNameDelimiters, "Yamada^Tarou=山田^太郎=やまだ^たろう"},
      // Half-width katakana in G1 from the first term, JIS X 0201 Roman in G0.
      {"\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=",
       {"ISO 2022 IR 13", "ISO 2022 IR 87"}, kNameDelimiters, "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎="},
      // "移" is 0x30 0x5C: its second byte is no value delimiter.
      {"\x1b$B0\\\x1b(B\\A", {"", "ISO 2022 IR 87"}, kValueDelimiters, "移\\A"},
      // JIS X 0212.
      {"\x1b$(D0!\x1b(B", {"", "ISO 2022 IR 159"}, kValueDelimiters, "丂"},
      // An undefined two-byte code and an unknown escape each become one U+FFFD.
      {"\x1b$B)!;3\x1b(Bx\x1b$)Zy", {"", "ISO 2022 IR 87"}, kValueDelimiters, "\uFFFD山x\uFFFDy"},
      // A line end brings back the sets of the first term.
      {"\x1b$B;3\nAB", {"", "ISO 2022 IR 87"}, kNoDelimiters, "山\nAB"},
  };
  for (const auto& c : cases) {
    auto got = decode_iso2022(c.bytes, c.terms, c.delimiters);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.text);
  }
  EXPECT_FALSE(decode_iso2022("abc", {"", "ISO 2022 IR 999"}, kValueDelimiters)) << "an unknown term";
}

TEST(Iso2022, ConvertsADataSetOnlyWhenItsSetsNeedIt) {
  DcmDataset jis;
  jis.putAndInsertString(DCM_SpecificCharacterSet, "\\ISO 2022 IR 87");
  jis.putAndInsertString(DCM_PatientName, "\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B");
  jis.putAndInsertString(DCM_StudyInstanceUID, "1.2.3");
  ASSERT_TRUE(convert_iso2022_dataset(jis));
  OFString name, charset;
  jis.findAndGetOFString(DCM_PatientName, name);
  jis.findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
  EXPECT_EQ(std::string(name.c_str()), "山田^太郎");
  EXPECT_EQ(std::string(charset.c_str()), "ISO_IR 192");

  DcmDataset korean;  // DCMTK's converter reads this one
  korean.putAndInsertString(DCM_SpecificCharacterSet, "\\ISO 2022 IR 149");
  EXPECT_FALSE(convert_iso2022_dataset(korean));
}
