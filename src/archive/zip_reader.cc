#include "archive/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>

#include "base/text.h"
#include "archive/grow_buffer.h"
#include "archive/passwords.h"

namespace clv::archive {

namespace {

constexpr const char* kOpenFailed = "เปิดไฟล์ ZIP ไม่ได้: {}";
constexpr const char* kReadFailed = "อ่านไฟล์ใน ZIP ไม่ได้: {}";

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct MemberCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using MemberPtr = std::unique_ptr<zip_file_t, MemberCloser>;

std::string system_text(int err) { return std::strerror(err); }

std::string zip_code_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// Opens a regular file without blocking on FIFOs or devices; errno on failure.
int open_regular(const std::string& path, bool follow_links) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return -errno;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return -err;
  }
  // Reads below are ordinary blocking reads of a regular file.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The central directory of an open file; takes the descriptor either way.
ZipPtr open_directory(int fd, int& zip_err) {
  zip_err = 0;
  zip_t* z = zip_fdopen(fd, 0, &zip_err);
  if (!z) ::close(fd);
  return ZipPtr(z);
}

std::string base_name(const std::string& stored) {
  auto slash = stored.rfind('/');
  return slash == std::string::npos ? stored : stored.substr(slash + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool skipped_member(const std::string& stored) {
  if (stored.empty()) return false;
  char last = stored.back();
  if (last == '/' || last == '\\') return true;
  if (stored.rfind("__MACOSX/", 0) == 0) return true;
  std::string base = base_name(stored);
  if (!base.empty() && base[0] == '.') return true;
  return iequals(base, "DICOMDIR");
}

}  // namespace

std::vector<std::string> list_zip_members(const std::string& path, std::size_t quota, bool follow_links) {
  std::vector<std::string> keys;
  int fd = open_regular(path, follow_links);
  if (fd < 0) return keys;
  int zip_err = 0;
  ZipPtr zip = open_directory(fd, zip_err);
  if (!zip) return keys;
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    // Raw access reads and checks the member's local header without
    // decrypting or inflating anything.
    MemberPtr raw(zip_fopen_index(zip.get(), index, ZIP_FL_ENCRYPTED));
    if (!raw) continue;
    raw.reset();
    const char* name = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
    if (!name) continue;
    std::string stored = name;
    if (skipped_member(stored)) continue;
    keys.push_back(fmt::format("{}::zip::{}::zip::{}", path, i, base::utf8_lossy(base_name(stored))));
    if (keys.size() >= quota) break;
  }
  return keys;
}

Result<Bytes> read_zip_member(const std::string& path, std::uint64_t index, std::optional<std::string> password,
                              std::uint64_t max_size) {
  const bool given = password.has_value();
  std::optional<std::string> in_use = given ? std::move(password) : remembered_password(path);

  int fd = open_regular(path, true);
  if (fd < 0) return fail(fmt::format(kOpenFailed, system_text(-fd)));
  int zip_err = 0;
  ZipPtr zip = open_directory(fd, zip_err);
  if (!zip) return fail(fmt::format(kOpenFailed, zip_code_text(zip_err)));

  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0 || index >= static_cast<std::uint64_t>(count)) {
    return fail(fmt::format(kReadFailed, zip_code_text(ZIP_ER_NOENT)));
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip.get(), index, 0, &st) != 0) {
    return fail(fmt::format(kReadFailed, zip_strerror(zip.get())));
  }
  const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;

  MemberPtr member(zip_fopen_index_encrypted(zip.get(), index, 0, in_use ? in_use->c_str() : nullptr));
  if (!member) {
    int code = zip_error_code_zip(zip_get_error(zip.get()));
    if (code == ZIP_ER_NOPASSWD) return fail("ZIP_PASSWORD");
    if (code == ZIP_ER_WRONGPASSWD) return fail("ZIP_WRONG_PASSWORD");
    // libzip refuses an empty password for AES with "invalid argument".
    if (code == ZIP_ER_INVAL && encrypted && in_use) return fail("ZIP_WRONG_PASSWORD");
    return fail(fmt::format(kReadFailed, zip_strerror(zip.get())));
  }

  const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  if (declared > max_size) return fail("ไฟล์ใน ZIP ใหญ่เกินไป");

  // A member may inflate past what its directory entry says: read at most one
  // byte beyond the declared size and refuse the member when that byte comes.
  // With a password in use every read failure answers as a wrong password,
  // whether the member is encrypted or not.
  auto read_failed = [&](const std::string& why) -> Failure {
    if (in_use) return fail("ZIP_WRONG_PASSWORD");
    return fail(fmt::format(kReadFailed, why));
  };
  // WinZip AE-2 members store no CRC (0; their HMAC guards the data), yet this
  // libzip compares the CRC anyway and fails the member's last read.
  const bool ae2 = encrypted && st.encryption_method != ZIP_EM_TRAD_PKWARE && (st.valid & ZIP_STAT_CRC) && st.crc == 0;
  auto crc_only = [&] { return ae2 && zip_error_code_zip(zip_file_get_error(member.get())) == ZIP_ER_CRC; };
  GrowBuffer out(static_cast<std::size_t>(declared));
  while (!out.full()) {
    std::size_t space = 0;
    std::uint8_t* dst = out.room(space);
    zip_int64_t n = zip_fread(member.get(), dst, space);
    if (n < 0 && !(crc_only() && out.size() == declared)) return read_failed(zip_file_strerror(member.get()));
    if (n <= 0) break;
    out.commit(static_cast<std::size_t>(n));
  }
  if (out.size() < declared) return read_failed("the member is shorter than its declared size");
  std::uint8_t probe = 0;
  zip_int64_t extra = zip_fread(member.get(), &probe, 1);
  if (extra < 0 && !crc_only()) return read_failed(zip_file_strerror(member.get()));
  if (extra > 0) return read_failed("the member unpacks to more than its declared size");
  member.reset();
  zip.reset();

  if (given) remember_password(path, *in_use);
  return out.take();
}

}  // namespace clv::archive
