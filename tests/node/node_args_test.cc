/*
 * Tests how a PACS node description is read and then checked, in two stages. read_node_arg takes
 * the call body's "node" member as an object or a five-element array, and parse_node_json reads
 * the same shape from text; both keep the values as given and word failures like the dispatcher or
 * the JSON reader, text errors adding line and column. validate_node then trims the values, checks
 * the port before the AE titles, limits AE titles and host, and derives is_move from the retrieve
 * member. The UID syntax check and the character-counting trim, cut and count helpers are tested
 * alongside.
 */
#include "node/node_args.h"

#include <gtest/gtest.h>

#include <string>

namespace clv::node {
namespace {

using ipc::Json;

Result<NodeArgs> from_call(Json node) {
  ipc::Call call;
  // The call name appears in every shape error, which is why the expected prefix names dimse_echo.
  call.name = "dimse_echo";
  call.body = Json{{"node", std::move(node)}};
  return read_node_arg(call);
}

// Gives "ok" on success so failures compare as their text.
std::string error_of(const Result<NodeArgs>& r) { return r ? "ok" : r.error().text; }

Json good_node() {
  // The padded AE title shows that reading keeps values untouched and only validation trims them.
  return Json{{"aet", " PACS1 "}, {"host", "10.0.0.5"}, {"port", 104}, {"retrieve", "get"}, {"ownAet", "CALVORA"}};
}

TEST(ReadNodeArg, ObjectWithAllMembersValidates) {
  auto n = from_call(good_node());
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(n->aet, " PACS1 ");
  auto v = validate_node(*n);
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(v->aet, "PACS1");
  EXPECT_EQ(v->host, "10.0.0.5");
  EXPECT_EQ(v->own_aet, "CALVORA");
  EXPECT_EQ(v->port, 104);
  EXPECT_FALSE(v->is_move);
}

TEST(ReadNodeArg, RetrieveMoveOnlyWhenExact) {
  // Only the exact lower-case "move" sets is_move; other case, a leading space or an empty value
  // still validate but mean no move.
  for (auto [retrieve, move] : {std::pair{"move", true}, {"MOVE", false}, {" move", false}, {"", false}}) {
    auto j = good_node();
    j["retrieve"] = retrieve;
    auto v = validate_node(from_call(j).value());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->is_move, move) << retrieve;
  }
}

TEST(ReadNodeArg, ShapeFailuresUseTheDispatcherWording) {
  const std::string pre = "invalid args `node` for command `dimse_echo`: ";
  auto extra = good_node();
  extra["other"] = Json{{"x", 1}};
  // Unknown members are ignored.
  EXPECT_EQ(error_of(from_call(extra)), "ok");

  auto missing = good_node();
  missing.erase("host");
  missing.erase("ownAet");
  // With two members missing only the first in field order is reported.
  EXPECT_EQ(error_of(from_call(missing)), pre + "missing field `host`");

  // The array form is positional, aet, host, port, retrieve, ownAet: four elements are too few,
  // six too many, five pass.
  EXPECT_EQ(error_of(from_call(Json::array({"A", "h", 104, "get"}))),
            pre + "invalid length 4, expected struct NodeArgs with 5 elements");
  EXPECT_EQ(error_of(from_call(Json::array({"A", "h", 104, "get", "B", "x"}))),
            pre + "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(error_of(from_call(Json::array({"A", "h", 104, "get", "B"}))), "ok");

  struct Case {
    Json port;
    std::string reason;
  } ports[] = {
      {65536, "invalid value: integer `65536`, expected u16"},
      {-1, "invalid value: integer `-1`, expected u16"},
      {1.5, "invalid type: floating point `1.5`, expected u16"},
      {"104", "invalid type: string \"104\", expected u16"},
  };
  for (const auto& c : ports) {
    auto j = good_node();
    j["port"] = c.port;
    EXPECT_EQ(error_of(from_call(j)), pre + c.reason);
  }
  auto aet = good_node();
  aet["aet"] = 5;
  EXPECT_EQ(error_of(from_call(aet)), pre + "invalid type: integer `5`, expected a string");
  // A bare string is not a node even though it is valid JSON.
  EXPECT_EQ(error_of(from_call("x")), pre + "invalid type: string \"x\", expected struct NodeArgs");

  ipc::Call call;
  call.name = "dimse_studies";
  // A call with no body at all reports the missing key in the same prefixed wording.
  EXPECT_EQ(error_of(read_node_arg(call)),
            "invalid args `node` for command `dimse_studies`: command dimse_studies missing required key node");
}

TEST(ParseNodeJson, ReadsTextWithTheReaderWording) {
  const std::string ok = R"({"aet":"A","host":"h","port":104,"retrieve":"move","ownAet":"B"})";
  // White space around the object is accepted.
  auto n = parse_node_json(" \t\r\n" + ok + "\n ");
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(n->retrieve, "move");
  EXPECT_EQ(n->port, 104);

  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"aet":"A","host":"h","host":"g"})", "duplicate field `host` at line 1 column 28"},
      {R"({"aet":"A","port":1})", "missing field `host` at line 1 column 20"},
      {"{\"aet\":\"A\",\n\"port\":1}", "missing field `host` at line 2 column 9"},
      {R"(["A","h",104,"get"])", "invalid length 4, expected struct NodeArgs with 5 elements at line 1 column 19"},
      {R"(["A","h",104,"get","B",{}])", "invalid length 6, expected fewer elements in array at line 1 column 26"},
      {R"({"port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 10"},
      {R"({"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13"},
      {R"({"port":1e2})", "invalid type: floating point `100.0`, expected u16 at line 1 column 11"},
      {R"({"aet":[1]})", "invalid type: sequence, expected a string at line 1 column 7"},
      {R"({"aet":null})", "invalid type: null, expected a string at line 1 column 11"},
      {R"("node")", "invalid type: string \"node\", expected struct NodeArgs at line 1 column 6"},
      {ok + " x", "trailing characters at line 1 column " + std::to_string(ok.size() + 2)},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"aet":"A",})", "trailing comma at line 1 column 12"},
      {R"({"aet" "A"})", "expected `:` at line 1 column 8"},
      {R"({"aet":"A")", "EOF while parsing an object at line 1 column 10"},
      {R"({"x":[1,{"y":tru]})", "expected ident at line 1 column 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(parse_node_json(c.text)), c.error) << c.text;
}

TEST(ValidateNode, ChecksInOrderWithThaiTexts) {
  const std::string ae_fail = "AE title ไม่ถูกต้อง: \"";
  const std::string ae_tail = "\" (ตัวอักษรอังกฤษหรือตัวเลข ไม่เกิน 16 ตัว)";
  auto with = [](const char* key, Json value) {
    auto j = good_node();
    j[key] = std::move(value);
    auto r = validate_node(from_call(j).value());
    return r ? std::string("ok") : r.error().text;
  };
  auto both = good_node();
  both["port"] = 0;
  both["aet"] = "";
  // Port 0 and an empty AE title together report only the port, so the port is checked first.
  EXPECT_EQ(validate_node(from_call(both).value()).error().text, "port ต้องเป็น 1–65535");

  // Seventeen characters is one too many; sixteen pass, and an inner space is allowed.
  EXPECT_EQ(with("aet", "ABCDEFGHIJKLMNOPQ"), ae_fail + "ABCDEFGHIJKLMNOPQ" + ae_tail);
  EXPECT_EQ(with("aet", "ABCDEFGHIJKLMNOP"), "ok");
  EXPECT_EQ(with("aet", "A\\B"), ae_fail + "A\\B" + ae_tail);
  EXPECT_EQ(with("aet", "MY PACS"), "ok");
  // All-space input trims to empty, so the quoted value in the text is empty.
  EXPECT_EQ(with("aet", "   "), ae_fail + ae_tail);
  // The ideographic space U+3000 and the no-break space U+00A0 count as white space and are
  // trimmed.
  EXPECT_EQ(with("aet", "\u3000PACS\u00A0"), "ok");
  // The refused value is quoted cut to its first 20 characters, counted as code points.
  EXPECT_EQ(with("aet", "พีเอซีเอส-ยาวมากกว่ายี่สิบตัวอักษร"), ae_fail + "พีเอซีเอส-ยาวมากกว่า" + ae_tail);
  // ownAet is checked as well; a tab inside is refused.
  EXPECT_EQ(with("ownAet", "A\tB"), ae_fail + "A\tB" + ae_tail);

  const std::string host_fail = "ที่อยู่ PACS ไม่ถูกต้อง: \"";
  EXPECT_EQ(with("host", std::string(253, 'a')), "ok");
  // 253 characters pass and 254 fail; the quoted host is cut to 40 characters.
  EXPECT_EQ(with("host", std::string(254, 'a')), host_fail + std::string(40, 'a') + "\"");
  // A colon is allowed, so a port suffix or an IPv6 address passes, while square brackets do not.
  EXPECT_EQ(with("host", "pacs.local:8080"), "ok");
  EXPECT_EQ(with("host", " fe80::1 "), "ok");
  EXPECT_EQ(with("host", "[::1]"), host_fail + "[::1]\"");
  EXPECT_EQ(with("host", " pacs one "), host_fail + "pacs one\"");
  // The cut counts characters, not bytes: the three-byte ก and 39 a's make 40.
  EXPECT_EQ(with("host", "ก" + std::string(59, 'a')), host_fail + "ก" + std::string(39, 'a') + "\"");
}

TEST(IsValidUid, Syntax) {
  // "1." plus 62 digits is exactly 64 characters, the longest accepted.
  const std::string uid64 = "1." + std::string(62, '2');
  struct Case {
    std::string uid;
    bool ok;
  } cases[] = {
      {"1.2.840.10008.1.1", true}, {uid64, true},  {uid64 + "3", false}, {"1.2.3a", false},
      {"1.02", true},              {"1..2", false}, {".1.2", false},      {"1.2.", false},
      {"12345", false},            {"", false},     {"1.2 ", false},      {std::string("1.2\0", 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_uid(c.uid), c.ok) << c.uid;
  // The refused UID is quoted cut to 70 characters.
  EXPECT_EQ(bad_uid_text(std::string(80, 'x')), "UID ไม่ถูกต้อง: " + std::string(70, 'x'));
}

TEST(Text, TrimAndCutByCharacters) {
  // U+2028, U+0085 and U+202F count as white space at both ends; the inner space stays.
  EXPECT_EQ(trim_space("\u2028\u0085 a b\t\u202F"), "a b");
  EXPECT_EQ(trim_space("\u200B"), "\u200B");  // zero-width space is no white space
  // Each ด is three UTF-8 bytes, so cutting to 2 keeps 6 bytes and "ดa" counts 2 although it is 4
  // bytes.
  EXPECT_EQ(cut_chars("ดดดด", 2), "ดด");
  EXPECT_EQ(count_chars("ดa"), 2u);
}

}  // namespace
}  // namespace clv::node
