/*
 * Tests how error_record_key builds "Name@place" keys and how record_error_once stores them per
 * month. Names outside a fixed set of exact-case names become "Error". A place is kept only as a
 * bare .js or .cc file name with numeric line and column and a key under 64 bytes; anything else
 * becomes "other". record_error_once needs consent, holds 30 keys a month and keeps counting keys
 * it already holds.
 */
#include "improve/errors.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace clv::improve {
namespace {

TEST(ErrorKey, Table) {
  std::string name64(60, 'a');
  // Each case gives the thrown name, the place and the expected key.
  struct Case {
    std::string name;
    std::string place;
    std::string key;
  } cases[] = {
      {"TypeError", "index-a1b2.js:12:345", "TypeError@index-a1b2.js:12:345"},
      {"Foo", "index-a1b2.js:12:345", "Error@index-a1b2.js:12:345"},
      {"typeerror", "a.js:1:2", "Error@a.js:1:2"},
      {"Panic", "a.js:1:2", "Panic@a.js:1:2"},
      {"Panic", "store.cc:120:7", "Panic@store.cc:120:7"},
      {"QuotaExceededError", "x_y-z.js:1234567:1", "QuotaExceededError@x_y-z.js:1234567:1"},
      {"Error", std::string(59, 'a') + ".js:1:1", "Error@" + std::string(59, 'a') + ".js:1:1"},  // 62 bytes
      {"Error", std::string(60, 'a') + ".js:1:1", "Error@" + std::string(60, 'a') + ".js:1:1"},  // 63 bytes
      {"Error", std::string(61, 'a') + ".js:1:1", "Error@other"},                                // 64 bytes
      {"Error", "x.min.js:1:2", "Error@other"},
      {"Error", "js:1:2", "Error@other"},
      {"Error", ".js:1:2", "Error@other"},
      {"Error", "main.js:12345678:1", "Error@other"},
      {"Error", "main.js:1:", "Error@other"},
      {"Error", "main.js::1", "Error@other"},
      {"Error", "main.js:1", "Error@other"},
      {"Error", "main.js:a:1", "Error@other"},
      {"Error", "main.ts:1:2", "Error@other"},
      {"Error", "main.JS:1:2", "Error@other"},
      {"Error", "clv://app/assets/app.js:1:2", "Error@other"},
      {"Error", "https://host/x/app.js:1:2", "Error@other"},
      {"Error", "assets/app.js:1:2", "Error@other"},
      {"Error", "app.js?v=1:1:2", "Error@other"},
      {"Error", "", "Error@other"},
      {"RangeError", "::", "RangeError@other"},
  };
  // The name is judged apart from the place: "RangeError" with the place "::" keeps its name and
  // only the place becomes "other".
  for (const auto& c : cases) EXPECT_EQ(error_record_key(c.name, c.place), c.key) << c.name << " " << c.place;
}

// Without consent nothing is stored and no month is made. With consent, 30 distinct keys fit in a
// month and a 31st is refused. A key already present is still counted after that.
TEST(ErrorRecords, ThirtyKeysPerMonth) {
  Stored r;
  EXPECT_FALSE(record_error_once(r, "Error@other", "2026-03", "1"));  // no consent
  EXPECT_TRUE(r.months.empty());
  r.told = Told{"1", "2026-03-01", 20513};
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(record_error_once(r, fmt::format("Error@f{}.js:1:1", i), "2026-03", "1.4.4"));
  EXPECT_FALSE(record_error_once(r, "Error@other", "2026-03", "1.4.5"));
  EXPECT_EQ(r.months["2026-03"].version, "1.4.5");  // the month is touched even when refused
  EXPECT_TRUE(record_error_once(r, "Error@f3.js:1:1", "2026-03", "1.4.5"));
  EXPECT_EQ(r.months["2026-03"].errors.size(), 30u);
  EXPECT_EQ(r.months["2026-03"].errors["Error@f3.js:1:1"], 2u);
  // A count already at 1000000 stays at 1000000 after another record, so error counts do not grow
  // past that value.
  r.months["2026-03"].errors["Error@f3.js:1:1"] = 1000000;
  EXPECT_TRUE(record_error_once(r, "Error@f3.js:1:1", "2026-03", "1.4.5"));
  EXPECT_EQ(r.months["2026-03"].errors["Error@f3.js:1:1"], 1000000u);
}

}  // namespace
}  // namespace clv::improve
