/*
 * Tests read_record and write_record for the stored record. Reading accepts each record as an
 * object or as a shorter positional array, and skips unknown keys. It refuses the whole text on
 * bad JSON, trailing text, wrong types, repeated known fields, numbers out of range or non-integer
 * numbers, and text that is not valid UTF-8. Writing gives compact text in a fixed field order,
 * and reading it back yields an equal record.
 */
#include "improve/record.h"

#include <gtest/gtest.h>

namespace clv::improve {
namespace {

// The text of a default Stored. The field order is the order write_record uses.
constexpr const char* kDefaults =
    R"({"told":null,"answer":null,"running":false,"last_day":"","id":"","months":{},"sent":null,"tried":false,"forget":[]})";

TEST(Record, DamagedForms) {
  // Every entry must fail as a whole; none may yield a partial record.
  const char* damaged[] = {
      "",
      " \n\t\r ",
      "{} x",
      "{}{}",
      "[] []",
      "null",
      "true",
      "\"text\"",
      "42",
      R"({"running":1})",
      R"({"running":"true"})",
      R"({"running":null})",
      R"({"running":true,"running":false})",            // duplicate field
      R"({"told":{"notice":"1","day":"2026-01-01"}})",  // Told lacks `at`
      R"({"told":{"notice":"1","day":"2026-01-01","at":1,"at":2}})",
      R"({"told":{"notice":"1","day":"2026-01-01","at":-1}})",
      R"({"told":{"notice":"1","day":"2026-01-01","at":1.0}})",
      R"({"told":{"notice":"1","day":"2026-01-01","at":18446744073709551616}})",
      R"({"told":{"notice":1,"day":"2026-01-01","at":1}})",
      R"({"answer":{"on":true,"notice":"1"}})",
      R"({"answer":{"on":1,"notice":"1","day":"d"}})",
      R"({"answer":["true","1","d"]})",
      R"({"answer":[true,"1"]})",                        // exactly three elements
      R"({"answer":[true,"1","d","x"]})",
      R"({"months":{"2026-01":{"counts":{"start":4294967296}}}})",
      R"({"months":{"2026-01":{"counts":{"start":-1}}}})",
      R"({"months":{"2026-01":{"counts":{"start":"1"}}}})",
      R"({"months":{"2026-01":{"errors":[]}}})",
      R"({"months":{"2026-01":{"version":"1","version":"2"}}})",
      R"({"months":{"2026-01":["1.0",{},{},"extra"]}})",
      R"({"months":[]})",
      R"({"months":{"2026-01":5}})",
      R"({"sent":5})",
      R"({"forget":"abc"})",
      R"({"forget":["a",1]})",
      R"({"id":null})",
      R"({"last_day":null})",
      R"([null,null,false,"","",{},null,false,[],"tenth"])",
      R"({"id":"\ud800"})",                               // lone surrogate
      "{\"id\":\"\xff\"}",                                 // not UTF-8
      R"({"told":null,)",
  };
  for (const char* text : damaged) EXPECT_FALSE(read_record(text).has_value()) << text;
}

// Every accepted form must decode to exactly the expected record.
TEST(Record, AcceptedForms) {
  Stored told_and_on;
  told_and_on.told = Told{"1", "2026-03-07", 20519};
  told_and_on.answer = Answer{true, "1", "2026-03-08"};
  Stored counted;
  counted.months["2026-03"].version = "1.4.5";
  counted.months["2026-03"].counts["start"] = 4294967295u;
  counted.months["2026-03"].counts["day"] = 2;
  Stored listed;
  listed.running = true;
  listed.id = "ab";
  listed.forget = {"x", "y"};
  listed.sent = "2026-01";
  listed.tried = true;

  struct Case {
    const char* text;
    Stored want;
  } cases[] = {
      {"{}", Stored{}},
      {" \n{}\r\t ", Stored{}},
      {R"({"unknown":[1,{"a":{"b":null}}],"unknown":2,"months":{}})", Stored{}},  // unknown keys skipped, even twice
      {R"([])", Stored{}},
      {R"({"told":{"at":20519,"day":"2026-03-07","notice":"1","x":0},"answer":{"on":true,"notice":"1","day":"2026-03-08"}})",
       told_and_on},
      {R"({"told":["1","2026-03-07",20519],"answer":[true,"1","2026-03-08"]})", told_and_on},
      {R"([["1","2026-03-07",20519],[true,"1","2026-03-08"]])", told_and_on},
      {R"({"months":{"2026-03":{"version":"1.4.5","counts":{"start":1,"start":4294967295,"day":2}}}})", counted},
      {R"({"months":{"2026-03":["1.4.5",{"day":2,"start":4294967295}]}})", counted},
      {R"([null,null,true,"","ab",{},"2026-01",true,["x","y"]])", listed},
      {R"({"running":true,"id":"ab","forget":["x","y"],"sent":"2026-01","tried":true,"more":{}})", listed},
  };
  for (const auto& c : cases) {
    auto got = read_record(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Month labels and keys are not checked at load.
  auto odd = read_record(R"({"months":{"whenever":{"counts":{"no such key":7}}}})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->months.at("whenever").counts.at("no such key"), 7u);
}

// Months are written by label (2025-12 before 2026-03) and counts by key (day before start).
// Quotes and newlines are escaped.
TEST(Record, WritesCompactTextInFieldOrder) {
  EXPECT_EQ(write_record(Stored{}), kDefaults);
  Stored r;
  r.told = Told{"1", "2026-03-07", 20519};
  r.answer = Answer{true, "1", "2026-03-08"};
  r.running = true;
  r.last_day = "2026-03-08";
  r.id = "0123456789abcdef0123456789abcdef";
  r.months["2026-03"] = Month{"1.4.5", {{"start", 2}, {"day", 1}}, {{"Panic@run.cc:1:2", 1}}};
  r.months["2025-12"] = Month{"1.4.4", {}, {}};
  r.sent = "2025-11";
  r.forget = {"old \"id\"\n"};
  EXPECT_EQ(write_record(r),
            R"({"told":{"notice":"1","day":"2026-03-07","at":20519},"answer":{"on":true,"notice":"1","day":"2026-03-08"},)"
            R"("running":true,"last_day":"2026-03-08","id":"0123456789abcdef0123456789abcdef",)"
            R"("months":{"2025-12":{"version":"1.4.4","counts":{},"errors":{}},)"
            R"("2026-03":{"version":"1.4.5","counts":{"day":1,"start":2},"errors":{"Panic@run.cc:1:2":1}}},)"
            R"("sent":"2025-11","tried":false,"forget":["old \"id\"\n"]})");
  // Reading the written text yields a record equal to the original.
  EXPECT_EQ(read_record(write_record(r)), r);
  Stored thai;
  thai.id = "คนไข้";
  EXPECT_NE(write_record(thai).find("\"id\":\"คนไข้\""), std::string::npos);  // written as it is
}

}  // namespace
}  // namespace clv::improve
