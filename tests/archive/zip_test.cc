/*
 * Tests for reading single ZIP members by index with `read_zip_member` and listing member keys
 * with `list_zip_members`. The archives come from zip, 7z and `craft_zip`. The tests cover plain,
 * stored, traditionally encrypted and AES archives, and how passwords are remembered per path
 * after a successful read. They also cover the failure texts for damaged files, missing members
 * and sizes over the limit, plus the argument errors from the "zip_entry" dispatcher command.
 */
#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "archive/passwords.h"

namespace clv::testing {
namespace {

using archive::read_zip_member;

ByteVec bytes_of(const Result<Bytes>& r) {
  return r ? ByteVec(r->data(), r->data() + r->size()) : ByteVec{};
}
std::string text_of(const Result<Bytes>& r) { return r ? std::string("(bytes)") : r.error().text; }

// The text answered for an index past the last member, both directly and through the dispatcher.
const std::string kNotFound = "อ่านไฟล์ใน ZIP ไม่ได้: No such file";

TEST(ZipEntry, MembersReadBackExactlyFromEveryKindOfZip) {
  TempDir t;
  ByteVec a = real_dicom(t.path(), "HN001");
  ByteVec b = dicom_like(300000, 9);
  write_file(t / "in/a.dcm", a);
  write_file(t / "in/sub/b.dcm", b);
  ASSERT_EQ(run({"zip", "-q", "-r", "../plain.zip", "a.dcm", "sub"}, t / "in"), 0);
  ASSERT_EQ(run({"zip", "-q", "-0", "-r", "../stored.zip", "a.dcm", "sub"}, t / "in"), 0);
  ASSERT_EQ(run({"zip", "-q", "-P", "trad-pw", "-r", "../trad.zip", "a.dcm", "sub"}, t / "in"), 0);
  ASSERT_EQ(run({"7z", "a", "-bd", "-tzip", "-mem=AES256", "-paes-pw", "../aes.zip", "a.dcm", "sub"}, t / "in"), 0);

  for (auto [zip, pw] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"plain.zip", std::nullopt}, {"stored.zip", std::nullopt}, {"trad.zip", "trad-pw"}, {"aes.zip", "aes-pw"}}) {
    SCOPED_TRACE(zip);
    // The folder entry is not listed, so only the two files give keys of the form
    // "<path>::zip::<index>::zip::<name>".
    auto keys = archive::list_zip_members(t / zip, 100);
    ASSERT_EQ(keys.size(), 2u);  // the folder entry sub/ is left out
    std::string path = t / zip;
    for (const auto& key : keys) {
      auto first = key.find("::zip::");
      // "::zip::" has seven characters, so the index lies between the two markers. For
      // "/t/plain.zip::zip::0::zip::a.dcm" that gives index 0 and name "a.dcm".
      auto second = key.find("::zip::", first + 7);
      ASSERT_EQ(key.substr(0, first), path);
      auto index = std::stoull(key.substr(first + 7, second - first - 7));
      std::string name = key.substr(second + 7);
      auto r = read_zip_member(path, index, pw);
      EXPECT_EQ(bytes_of(r), name == "a.dcm" ? a : b) << text_of(r);
    }
  }
}

TEST(ZipEntry, PasswordTexts) {
  TempDir t;
  write_file(t / "in/IM1", dicom_like(5000, 1));
  ASSERT_EQ(run({"zip", "-q", "-P", "right", "../trad.zip", "IM1"}, t / "in"), 0);
  ASSERT_EQ(run({"7z", "a", "-bd", "-tzip", "-mem=AES256", "-pright", "../aes.zip", "IM1"}, t / "in"), 0);
  for (std::string zip : {"trad.zip", "aes.zip"}) {
    SCOPED_TRACE(zip);
    std::string path = t / zip;
    // The same three texts are expected for traditional and AES encryption alike.
    EXPECT_EQ(text_of(read_zip_member(path, 0, std::nullopt)), "ZIP_PASSWORD");
    EXPECT_EQ(text_of(read_zip_member(path, 0, "wrong")), "ZIP_WRONG_PASSWORD");
    // An empty string counts as a given password, so it is wrong and not absent.
    EXPECT_EQ(text_of(read_zip_member(path, 0, "")), "ZIP_WRONG_PASSWORD");
    EXPECT_FALSE(archive::remembered_password(path));  // failures remember nothing
    EXPECT_EQ(bytes_of(read_zip_member(path, 0, "right")), dicom_like(5000, 1));
    EXPECT_EQ(archive::remembered_password(path), "right");
    // Without an argument, the password remembered from the previous success opens the member.
    EXPECT_EQ(bytes_of(read_zip_member(path, 0, std::nullopt)), dicom_like(5000, 1));  // remembered
    // An explicit argument overrides the remembered password, and failing with it leaves the
    // remembered one unchanged.
    EXPECT_EQ(text_of(read_zip_member(path, 0, "")), "ZIP_WRONG_PASSWORD");  // the argument wins
    EXPECT_EQ(archive::remembered_password(path), "right");
  }
}

TEST(ZipEntry, APasswordGivenForAnUnencryptedMemberIsRemembered) {
  TempDir t;
  write_file(t / "p.zip", craft_zip({{"IM1", dicom_like(400, 1)}}));
  // The member is not encrypted, but a read that succeeds with a password still remembers it.
  EXPECT_EQ(bytes_of(read_zip_member(t / "p.zip", 0, "anything")), dicom_like(400, 1));
  EXPECT_EQ(archive::remembered_password(t / "p.zip"), "anything");
}

TEST(ZipEntry, DamagedFilesAndMembers) {
  TempDir t;
  ByteVec data = dicom_like(3000, 2);
  // `craft_zip` is given an explicit stored CRC-32 for IM1 here, and the read rejects it.
  write_file(t / "crc.zip", craft_zip({{"IM1", data, true, 0x12345678u}}));
  write_file(t / "junk.zip", random_bytes(500, 3));
  write_file(t / "two.zip", craft_zip({{"IM1", data}, {"IM2", data}}));
  const std::string read_failed = "อ่านไฟล์ใน ZIP ไม่ได้: ";
  // `rfind(prefix, 0) == 0` checks only that the text starts with the read-failure prefix, since
  // the detail that follows may vary.
  EXPECT_EQ(text_of(read_zip_member(t / "crc.zip", 0, std::nullopt)).rfind(read_failed, 0), 0u);
  // With a password in use, any read failure asks for the password again.
  EXPECT_EQ(text_of(read_zip_member(t / "crc.zip", 0, "pw")), "ZIP_WRONG_PASSWORD");
  EXPECT_EQ(text_of(read_zip_member(t / "two.zip", 2, std::nullopt)), kNotFound);
  EXPECT_EQ(text_of(read_zip_member(t / "junk.zip", 0, std::nullopt)), "เปิดไฟล์ ZIP ไม่ได้: Not a zip archive");
  EXPECT_EQ(text_of(read_zip_member(t / "missing.zip", 0, std::nullopt)),
            "เปิดไฟล์ ZIP ไม่ได้: No such file or directory");
  // Passing the temp directory itself fails at opening, with the system's error text.
  EXPECT_EQ(text_of(read_zip_member(t.path(), 0, std::nullopt)), "เปิดไฟล์ ZIP ไม่ได้: Is a directory");
}

// A stored CRC-32 that does not match: with a password in use the answer is
// "ZIP_WRONG_PASSWORD" whether the member is encrypted or not; without one,
// the read failure itself. Archives made by zip and 7z, through the dispatcher.
TEST(ZipEntry, ABadCrcIsAWrongPasswordWheneverAPasswordIsInUse) {
  TempDir t;
  write_file(t / "in/IM1", dicom_like(3000, 4));
  struct Case {
    std::string zip;
    std::vector<std::string> make;
    bool encrypted;
  } cases[] = {
      {"trad.zip", {"zip", "-q", "-P", "pw", "../trad.zip", "IM1"}, true},
      {"deflated.zip", {"zip", "-q", "../deflated.zip", "IM1"}, false},
      {"stored.zip", {"7z", "a", "-bd", "-tzip", "-mx=0", "../stored.zip", "IM1"}, false},
  };
  const auto entry = [&](const std::string& zip, std::optional<std::string> pw) {
    ipc::Json args = {{"path", t / zip}, {"index", 0u}};
    if (pw) args["password"] = *pw;
    return failure_text(invoke("zip_entry", args));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zip);
    ASSERT_EQ(run(c.make, t / "in"), 0);
    ByteVec zip = read_file(t / c.zip);
    // Flip the stored CRC-32 in the central directory (offset 16 of its header).
    auto cd = std::search(zip.begin(), zip.end(), std::begin("PK\x01\x02"), std::begin("PK\x01\x02") + 4);
    ASSERT_NE(cd, zip.end());
    // XOR with 0xFF flips the low byte of the stored CRC-32, so the value no longer matches the
    // data.
    cd[16] ^= 0xFF;
    write_file(t / c.zip, zip);
    EXPECT_EQ(entry(c.zip, "pw"), "ZIP_WRONG_PASSWORD");
    EXPECT_EQ(entry(c.zip, ""), "ZIP_WRONG_PASSWORD");  // an empty text is a password too
    // Without a password an encrypted member would answer "ZIP_PASSWORD", so the no-password
    // checks apply only to the unencrypted archives.
    if (c.encrypted) continue;
    EXPECT_EQ(entry(c.zip, std::nullopt).rfind("อ่านไฟล์ใน ZIP ไม่ได้: ", 0), 0u);
    // A failed read leaves no password remembered for the path.
    EXPECT_FALSE(archive::remembered_password(t / c.zip));
  }
}

TEST(ZipEntry, SizeLimitsAndBombs) {
  TempDir t;
  // Declared sizes decide before anything is unpacked.
  write_file(t / "over.zip", craft_zip({{"IM1", dicom_like(200, 1), true, std::nullopt, 536870913}}));
  EXPECT_EQ(text_of(read_zip_member(t / "over.zip", 0, std::nullopt)), "ไฟล์ใน ZIP ใหญ่เกินไป");
  // Exactly 512 MiB claimed is read: here the data is short, which is a read
  // failure, and the claim costs no 512 MiB buffer.
  write_file(t / "limit.zip", craft_zip({{"IM1", dicom_like(200, 1), true, std::nullopt, 536870912}}));
  // A declared size of exactly 536870912 passes the check, and the short data then fails as an
  // ordinary read failure.
  EXPECT_EQ(text_of(read_zip_member(t / "limit.zip", 0, std::nullopt)).rfind("อ่านไฟล์ใน ZIP ไม่ได้: ", 0), 0u);
  // A member that inflates past its declared size is refused.
  ByteVec zeros(1 << 20, 0);
  // One MiB of zeros is declared as 1000 bytes, and the read stops once the inflated data passes
  // the declared size.
  write_file(t / "bomb.zip", craft_zip({{"IM1", zeros, true, std::nullopt, 1000}}));
  EXPECT_EQ(text_of(read_zip_member(t / "bomb.zip", 0, std::nullopt)),
            "อ่านไฟล์ใน ZIP ไม่ได้: the member unpacks to more than its declared size");
  // The limit itself, on a small scale.
  write_file(t / "small.zip", craft_zip({{"A", dicom_like(1000, 2)}, {"B", dicom_like(1001, 3)}}));
  // The fourth argument lowers the limit to 1000. A's 1000 bytes pass, and B's 1001 bytes answer
  // the too-large text.
  EXPECT_EQ(bytes_of(read_zip_member(t / "small.zip", 0, std::nullopt, 1000)), dicom_like(1000, 2));
  EXPECT_EQ(text_of(read_zip_member(t / "small.zip", 1, std::nullopt, 1000)), "ไฟล์ใน ZIP ใหญ่เกินไป");
}

TEST(ZipEntry, ThroughTheDispatcher) {
  TempDir t;
  write_file(t / "d.zip", craft_zip({{"x/IM1", dicom_like(700, 5)}}));
  // A null password is accepted and treated as no password.
  EXPECT_EQ(answer_bytes(invoke("zip_entry", {{"path", t / "d.zip"}, {"index", 0u}, {"password", nullptr}})),
            dicom_like(700, 5));
  EXPECT_EQ(failure_text(invoke("zip_entry", {{"path", t / "d.zip"}, {"index", 1u}})), kNotFound);
  EXPECT_EQ(failure_text(invoke("zip_entry", {{"path", t / "d.zip"}})),
            "invalid args `index` for command `zip_entry`: command zip_entry missing required key index");
  // A negative index is rejected during argument checking, before the archive is touched.
  EXPECT_EQ(failure_text(invoke("zip_entry", {{"path", t / "d.zip"}, {"index", -1}})),
            "invalid args `index` for command `zip_entry`: invalid value: integer `-1`, expected usize");
  EXPECT_EQ(failure_text(invoke("zip_entry", {{"path", t / "d.zip"}, {"index", 0u}, {"password", 5}})),
            "invalid args `password` for command `zip_entry`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace clv::testing
