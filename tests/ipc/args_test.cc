/*
 * Tests how command arguments are read from an IPC Call. The arg_* readers each take one key from
 * the call's JSON body as a given type. They fail with "invalid args `key` for command `name`:
 * reason". parse_args turns body text into JSON, keeping member order. It refuses any object with
 * a repeated member or more than kMaxArgMembers members at any depth, and names the top-level key
 * that holds the fault. Also covered are the base percent-decoding and UTF-8 helpers.
 */
#include "ipc/args.h"
#include "base/text.h"

#include <gtest/gtest.h>

namespace clv::ipc {
namespace {

// Builds a call with only a name and a body, enough for the readers.
Call call_with(std::string name, Json body) {
  Call c;
  c.name = std::move(name);
  c.body = std::move(body);
  return c;
}

// Each reader returns a result whose value is read here. arg_optional_text gives an empty optional
// for both null and a missing key.
TEST(Args, ReadsEachKind) {
  auto c = call_with("x_cmd", Json::parse(R"({"t":"a","b":true,"n":7,"p":104,"l":["x","y"],"o":null})"));
  EXPECT_EQ(*arg_text(c, "t"), "a");
  EXPECT_TRUE(*arg_bool(c, "b"));
  EXPECT_EQ(*arg_count(c, "n"), 7u);
  EXPECT_EQ(*arg_port(c, "p"), 104);
  EXPECT_EQ(*arg_texts(c, "l"), (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(arg_optional_text(c, "o")->has_value());
  EXPECT_FALSE(arg_optional_text(c, "absent")->has_value());
  // Numbers built in C++ are signed, while parsed ones here are unsigned. Count and port readers
  // accept both.
  auto built = call_with("x_cmd", Json{{"n", 1}, {"p", 104}});  // signed integers, as C++ builds them
  EXPECT_EQ(*arg_count(built, "n"), 1u);
  EXPECT_EQ(*arg_port(built, "p"), 104);
}

// A body, the reader to use and the exact failure text expected.
struct Bad {
  const char* body;
  const char* kind;
  const char* text;
};

class ArgFailures : public testing::TestWithParam<Bad> {};

TEST_P(ArgFailures, SayWhichKeyCommandAndWhy) {
  const Bad& b = GetParam();
  auto c = call_with("some_command", Json::parse(b.body));
  std::string kind = b.kind;
  std::string text;
  // Only the reader named by kind is called. An unknown kind leaves text empty and so fails the
  // comparison.
  if (kind == "text") text = arg_text(c, "k").error().text;
  if (kind == "optional text") text = arg_optional_text(c, "k").error().text;
  if (kind == "boolean") text = arg_bool(c, "k").error().text;
  if (kind == "count") text = arg_count(c, "k").error().text;
  if (kind == "port") text = arg_port(c, "k").error().text;
  if (kind == "texts") text = arg_texts(c, "k").error().text;
  EXPECT_EQ(text, b.text);
}

// Null fails a plain text read but not an optional one. For count, -1 is an invalid value while
// 2.0 is an invalid type. For port, 65536 is one past the u16 range.
INSTANTIATE_TEST_SUITE_P(
    Texts, ArgFailures,
    testing::Values(
        Bad{R"({})", "text", "invalid args `k` for command `some_command`: command some_command missing required key k"},
        Bad{R"({"k":null})", "text", "invalid args `k` for command `some_command`: invalid type: null, expected a string"},
        Bad{R"({"k":5})", "text", "invalid args `k` for command `some_command`: invalid type: integer `5`, expected a string"},
        Bad{R"({"k":"yes"})", "boolean",
            "invalid args `k` for command `some_command`: invalid type: string \"yes\", expected a boolean"},
        Bad{R"({"k":1.5})", "optional text",
            "invalid args `k` for command `some_command`: invalid type: floating point `1.5`, expected a string"},
        Bad{R"({"k":-1})", "count", "invalid args `k` for command `some_command`: invalid value: integer `-1`, expected usize"},
        Bad{R"({"k":2.0})", "count",
            "invalid args `k` for command `some_command`: invalid type: floating point `2.0`, expected usize"},
        Bad{R"({"k":65536})", "port",
            "invalid args `k` for command `some_command`: invalid value: integer `65536`, expected u16"},
        Bad{R"({"k":{"a":1}})", "port", "invalid args `k` for command `some_command`: invalid type: map, expected u16"},
        Bad{R"({"k":"a"})", "texts",
            "invalid args `k` for command `some_command`: invalid type: string \"a\", expected a sequence"},
        Bad{R"({"k":["a",true]})", "texts",
            "invalid args `k` for command `some_command`: invalid type: boolean `true`, expected a string"}));

// A bytes payload has no keys, so every reader fails, optional ones too, with the same text.
TEST(Args, EveryArgumentFailsOnABytesPayloadOptionalOnesIncluded) {
  Call c;
  c.name = "dimse_send";
  c.body = Bytes(std::vector<std::uint8_t>{1, 2, 3});
  const std::string want =
      "invalid args `k` for command `dimse_send`: command dimse_send expected a value for key k but the IPC call used "
      "a bytes payload";
  EXPECT_EQ(arg_text(c, "k").error().text, want);
  EXPECT_EQ(arg_optional_text(c, "k").error().text, want);
}

TEST(Text, PercentDecodingAndUtf8) {
  // %3A gives ":" and %7C gives "|".
  EXPECT_EQ(base::percent_decode("plugin%3Afs%7Cread_file"), "plugin:fs|read_file");
  // Malformed escapes such as "%zz" and a trailing "%4" stay as written.
  EXPECT_EQ(base::percent_decode("%E0%B8%81 %zz %4"), "\xE0\xB8\x81 %zz %4");
  // Each bad byte becomes one U+FFFD, so the cut two-byte sequence at the end gives two.
  EXPECT_EQ(base::utf8_lossy("a\xFF" "b\xE0\xB8"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(base::is_valid_utf8("ไทย"));
  EXPECT_FALSE(base::is_valid_utf8("\xED\xA0\x80"));  // a surrogate
}

}  // namespace
}  // namespace clv::ipc

namespace clv::ipc {
namespace {

// Arguments as the page sends them: a member given twice, in any object at
// any depth, is refused before any command reads it.
TEST(ParseArgs, RefusesDuplicateMembersAtAnyDepth) {
  struct Case {
    const char* text;
    // A null failure means the text must parse and equal a plain Json::parse of it.
    const char* failure;  // none: parses
  };
  // The same name in sibling objects, or in separate array elements, is not a repeat. The error
  // names the top-level key (`node`, `list`) and the repeated inner name.
  const Case cases[] = {
      {R"({"paths":["a"],"paths":["b"]})", "invalid args `paths` for command `x_cmd`: duplicate field `paths`"},
      {R"({"node":{"aet":"A","host":"h","port":104,"retrieve":"get","ownAet":"B","host":"x"}})",
       "invalid args `node` for command `x_cmd`: duplicate field `host`"},
      {R"({"a":1,"list":[{"k":1},{"k":2,"k":3}]})", "invalid args `list` for command `x_cmd`: duplicate field `k`"},
      {R"({"a":{"k":1},"b":{"k":1,"in":{"k":2}},"k":0})", nullptr},
      {R"([{"k":1},{"k":1}])", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_args("x_cmd", c.text);
    if (c.failure) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.failure);
    } else {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, Json::parse(c.text));
    }
  }
  // Text that is not JSON fails with no key in the message.
  auto bad = parse_args("x_cmd", R"({"a":)");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("invalid args for command `x_cmd`: the body is not JSON: ")) << bad.error().text;
  // Members keep the order they were written in.
  EXPECT_EQ(parse_args("x_cmd", R"({"b":1,"a":2})")->dump(), R"({"b":1,"a":2})");
}

// An object of n members as text: "m0":0, "m1":1, ...
std::string object_text(std::size_t n) {
  // object_text(3) gives {"m0":0,"m1":1,"m2":2}.
  std::string text = "{";
  for (std::size_t i = 0; i < n; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

// An argument object holds at most kMaxArgMembers members, at any depth; one
// at the bound decodes whole and in order.
TEST(ParseArgs, BoundsTheMembersOfEveryObject) {
  // `at` has exactly kMaxArgMembers members and `over` has one more.
  const std::string at = object_text(kMaxArgMembers), over = object_text(kMaxArgMembers + 1);
  auto r = parse_args("x_cmd", at);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(r->size(), kMaxArgMembers);
  std::size_t i = 0;
  for (const auto& [name, value] : r->items()) {
    ASSERT_EQ(name, "m" + std::to_string(i));
    ASSERT_EQ(value, i);
    ++i;
  }
  // The bound holds per object: two objects at the bound inside one argument are accepted.
  r = parse_args("x_cmd", R"({"a":1,"node":{"in":[)" + at + "," + at + "]}}");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)["node"]["in"][1].size(), kMaxArgMembers);

  const std::string reason = "an object of more than " + std::to_string(kMaxArgMembers) + " members";
  // A top-level object over the bound names no key, while a nested one names its top-level key
  // `node`.
  const std::pair<std::string, std::string> refused[] = {
      {over, "invalid args for command `x_cmd`: " + reason},
      {R"({"a":1,"node":{"in":[{},)" + over + "]}}", "invalid args `node` for command `x_cmd`: " + reason},
  };
  for (const auto& [text, failure] : refused) {
    r = parse_args("x_cmd", text);
    ASSERT_FALSE(r) << "an object of " << kMaxArgMembers + 1 << " members decoded";
    EXPECT_EQ(r.error().text, failure);
  }
}

}  // namespace
}  // namespace clv::ipc
