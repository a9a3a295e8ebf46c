// The answer format, its text decoding, form encoding, host choice and the
// retry schedule: pure parts of the gateway transport.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "pacs/gateway.h"
#include "pacs/series.h"
#include "pacs/studies.h"

namespace clv::pacs {
namespace {

// Turns hex text such as "05 01 41" into bytes, ignoring spaces; an odd trailing digit is dropped.
std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : h)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(std::uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Copies each field view into a string so that parsed rows can be compared by value.
std::vector<std::vector<std::string>> rows_of(const std::vector<std::uint8_t>& a) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : parse_gateway_rows(a)) {
    out.emplace_back();
    for (auto f : row) out.back().emplace_back(f.begin(), f.end());
  }
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

// After a four-byte header, 05 begins a field and 04 closes a row, skipping the byte that follows
// it. Other bytes between fields are ignored, a row with no fields is not reported, and a last
// unclosed row still counts. A field cut short keeps what is present, and a field whose length
// never finishes, even after five length bytes, is not reported.
TEST(GatewayRows, GoldenAnswers) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> answer;
    Rows rows;
  } cases[] = {
      {"empty", {}, {}},
      {"header only", hex("45565201"), {}},
      {"short header", hex("050141"), {}},
      {"two rows, last unclosed", hex("45565201 05024142 0400 050143"), {{"AB"}, {"C"}}},
      {"row ends without fields", hex("45565201 0400 0400"), {}},
      {"other bytes skipped", hex("45565201 77 050141 88 050142 0499 33"), {{"A", "B"}}},
      {"byte after row end skipped even if 05", hex("45565201 050141 0405 050142"), {{"A"}, {"B"}}},
      {"field cut at the end", hex("45565201 050541"), {{"A"}}},
      {"05 as last byte", hex("45565201 050141 05"), {{"A"}}},
      {"ends inside length", hex("45565201 050141 0581"), {{"A"}}},
      {"fifth length byte still says more", hex("45565201 050141 0581818181 81 00"), {{"A"}}},
      {"empty field", hex("45565201 0500 0400"), {{""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows_of(c.answer), c.rows) << c.name;

  // A length byte with the high bit set says more follow, most significant seven bits first, so 81
  // 00 gives 1×128 + 0 = 128; the field begins after 4 header bytes, the 05 and two length bytes,
  // at offset 7.
  auto two_byte = hex("45565201 058100");
  two_byte.insert(two_byte.end(), 128, 'x');
  auto rows = parse_gateway_rows(two_byte);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 1u);
  EXPECT_EQ(rows[0][0].size(), 128u);
  EXPECT_EQ(rows[0][0].data(), two_byte.data() + 7);  // a slice, not a copy
}

TEST(GatewayRows, AnyBytesParseWithinBounds) {
  std::mt19937 rnd(7);
  for (int round = 0; round < 2000; ++round) {
    // Two thousand seeded random answers of up to 299 bytes; every reported row must have a field,
    // every field must lie after the header and inside the buffer, and the study and series
    // readers must accept whatever text results.
    std::vector<std::uint8_t> a(rnd() % 300);
    // Mostly field and row markers, so that lengths and cuts are exercised.
    for (auto& b : a) b = std::uint8_t(rnd() % 4 == 0 ? rnd() : (rnd() % 2 ? 0x05 : 0x04));
    for (const auto& row : parse_gateway_rows(a)) {
      EXPECT_FALSE(row.empty());
      for (auto f : row) {
        EXPECT_GE(f.data(), a.data() + 4);
        EXPECT_LE(f.data() + f.size(), a.data() + a.size());
      }
    }
    auto text = gateway_rows_text(a);
    for (const auto& row : text.rows) (void)study_from_row(row);
    (void)series_from_rows(text.rows, "1.2.3.4.5");
  }
}

TEST(GatewayRows, TextIsTis620) {
  // Bytes A1 through FB map to U+0E01 through U+0E5B by adding 0x0D60, and every other byte maps
  // to the code point of the same value.
  EXPECT_EQ(tis620_to_utf8(hex("A1")), "\u0E01");
  EXPECT_EQ(tis620_to_utf8(hex("FB")), "\u0E5B");
  EXPECT_EQ(tis620_to_utf8(hex("FC")), "\u00FC");
  EXPECT_EQ(tis620_to_utf8(hex("80 A0 FF 41")), "\u0080\u00A0\u00FFA");
  // Every byte value, after an ASCII run longer than a word, against the rule itself.
  std::vector<std::uint8_t> all(11, 'a');
  std::string expected(11, 'a');
  for (unsigned b = 0; b < 256; ++b) {
    all.push_back(static_cast<std::uint8_t>(b));
    std::uint32_t cp = (b >= 0xA1 && b <= 0xFB) ? b + 0x0D60 : b;
    // UTF-8 needs one byte below 0x80, two below 0x800, and three for the Thai range, since 0x0E01
    // is above 0x800.
    if (cp < 0x80) {
      expected += char(cp);
    } else if (cp < 0x800) {
      expected += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    } else {
      expected += {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    }
  }
  EXPECT_EQ(tis620_to_utf8(all), expected);
  // "นาย^สมชาย" and "ทรวงอก" as the gateway sends them.
  auto answer = hex("45565201 0509 B9D2C25ECAC1AAD2C2 0506 B7C3C7A7CDA1 0400");
  EXPECT_EQ(gateway_rows_text(answer).rows, (std::vector<TextRow>{{"นาย^สมชาย", "ทรวงอก"}}));
  // Decoded and plain fields mixed over many rows: every view stays right
  // while the decoded text grows.
  std::vector<std::uint8_t> many = hex("45565201");
  // Two thousand rows, each with one decoded field and one plain field, must each come back as the
  // same pair of fields.
  for (int i = 0; i < 2000; ++i) {
    auto part = hex("0503 B9D2C2 0502 4142 0400");
    many.insert(many.end(), part.begin(), part.end());
  }
  auto text = gateway_rows_text(many);
  ASSERT_EQ(text.rows.size(), 2000u);
  for (const auto& r : text.rows) EXPECT_EQ(r, (TextRow{"นาย", "AB"}));
}

TEST(FormEncode, KeepsUnreservedAndEncodesTheRest) {
  // ASCII letters, digits and . / _ ~ - stay as they are; every other tested character, including
  // each UTF-8 byte of Thai text, becomes %XX in upper-case hex.
  EXPECT_EQ(form_encode(" &=ด"), "%20%26%3D%E0%B8%94");
  EXPECT_EQ(form_encode("09az.AZ/_~-"), "09az.AZ/_~-");
  EXPECT_EQ(form_encode("'()+%\n"), "%27%28%29%2B%25%0A");
}

class HostChoice : public ::testing::Test {
 protected:
  // The environment is shared by the whole process, so each test clears the variable before the
  // next one runs.
  void TearDown() override { unsetenv("CLV_PACS_HOST"); }
  // Returns the chosen host or the error text, so each case compares a single string.
  static std::string host(std::string_view gateway) {
    auto r = choose_gateway_host(gateway);
    return r ? *r : r.error().text;
  }
};

TEST_F(HostChoice, GatewayArgument) {
  const std::string invalid = "ที่อยู่ PACS ไม่ถูกต้อง: ใช้ IP หรือชื่อเครื่อง เช่น 10.1.2.3";
  // Surrounding blanks, U+3000 included, are trimmed, and blank input gives the not-set error. A
  // path, an inner space, a non-ASCII letter, more than 253 characters, or a bracketed address
  // gives the invalid error.
  EXPECT_EQ(host("  10.1.2.3 "), "10.1.2.3");
  EXPECT_EQ(host("pacs.hospital:8080"), "pacs.hospital:8080");
  EXPECT_EQ(host(" \u3000 "), "ยังไม่ได้ตั้งที่อยู่ PACS ของโรงพยาบาล: ใส่ที่ Settings › PACS");
  EXPECT_EQ(host("10.1.2.3/other"), invalid);
  EXPECT_EQ(host("pacs one"), invalid);
  EXPECT_EQ(host("pacsก"), invalid);
  EXPECT_EQ(host(std::string(254, 'a')), invalid);
  EXPECT_EQ(host(std::string(253, 'a')), std::string(253, 'a'));
  EXPECT_EQ(host("[::1]"), invalid);
}

TEST_F(HostChoice, EnvironmentWinsOnlyWhenValidAsIs) {
  // CLV_PACS_HOST overrides the argument, even a valid one, but only when its value passes the
  // checks without trimming; with a leading space or a non-ASCII byte it is ignored and the
  // argument is used.
  setenv("CLV_PACS_HOST", "127.0.0.1:9", 1);
  EXPECT_EQ(host(""), "127.0.0.1:9");
  EXPECT_EQ(host("10.1.2.3"), "127.0.0.1:9");
  setenv("CLV_PACS_HOST", " 127.0.0.1:9", 1);
  EXPECT_EQ(host("10.1.2.3"), "10.1.2.3");
  setenv("CLV_PACS_HOST", "\xff", 1);
  EXPECT_EQ(host("10.1.2.3"), "10.1.2.3");
}

TEST(RetrySchedule, DelaysAndWindow) {
  using std::chrono::seconds;
  using std::chrono::milliseconds;
  // The first argument counts the attempts already failed, from 0, and the delays run 1, 2, 3 and
  // 4 s. A delay is refused if it would end at or past 15 s from the start: 13999 ms plus 1 s ends
  // just before 15 s, while 14 s plus 1 s does not.
  EXPECT_EQ(retry_delay(0, seconds(0)), seconds(1));
  EXPECT_EQ(retry_delay(1, seconds(1)), seconds(2));
  EXPECT_EQ(retry_delay(2, seconds(3)), seconds(3));
  EXPECT_EQ(retry_delay(3, seconds(6)), seconds(4));
  EXPECT_EQ(retry_delay(4, seconds(0)), std::nullopt);  // five attempts at most
  // No retry whose delay would end 15 s or more after the start.
  EXPECT_EQ(retry_delay(0, milliseconds(13999)), seconds(1));
  EXPECT_EQ(retry_delay(0, seconds(14)), std::nullopt);
  EXPECT_EQ(retry_delay(1, milliseconds(12999)), seconds(2));
  EXPECT_EQ(retry_delay(1, seconds(13)), std::nullopt);
  EXPECT_EQ(retry_delay(3, milliseconds(10999)), seconds(4));
  EXPECT_EQ(retry_delay(3, seconds(11)), std::nullopt);
}

}  // namespace
}  // namespace clv::pacs
