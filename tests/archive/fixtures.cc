/*
 * Supplies the archive tests with inputs made at test time and with ways to run code on them.
 * Files go under a TempDir, which removes its whole tree when it is destroyed. Data comes from a
 * seeded generator, so a test can rebuild the expected bytes from the same seed and compare.
 * External tools go through run, which hides their output unless they fail. craft_zip lays out ZIP
 * records by hand so that tests can store CRCs and sizes no tool would write, and invoke sends
 * commands through one HeadlessHost that every call in the process shares.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>

#include "invoke/headless_host.h"

extern char** environ;

namespace clv::testing {

namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in place, hence tmpl.data(). An unset or empty TMPDIR falls back to
// /tmp, and a failure throws, so no test runs in a folder that does not exist.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/clv-archive-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// This overload takes an error_code, so a failed removal does not throw out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void make_dirs(const std::string& path) { fs::create_directories(path); }

// Parents are created first, so callers can write deep paths such as src/a/b/IM0001 straight into
// a fresh TempDir. The stream state is checked after the write, so a short write also throws.
void write_file(const std::string& path, const ByteVec& bytes) {
  auto parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& text) { write_file(path, ByteVec(text.begin(), text.end())); }

// A file that cannot be opened yields an empty vector, not an error.
ByteVec read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// mt19937 is fully specified by the standard, so the same size and seed give the same bytes on
// every platform. Each byte is the low 8 bits of one 32-bit draw.
ByteVec random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  ByteVec out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

ByteVec dicom_like(std::size_t size, unsigned seed) {
  ByteVec out = random_bytes(size, seed);
  // Only data of at least 132 bytes gets the marker at offsets 128 to 131. Shorter data stays
  // purely random; for example, the 131-byte "short" file in the RAR tests has no marker.
  if (size >= 132) {
    out[128] = 'D';
    out[129] = 'I';
    out[130] = 'C';
    out[131] = 'M';
  }
  return out;
}

// Writes a text dump and has dump2dcm turn it into a real file, which is then read back. The UID's
// last part is the length of patient_id, and the pixel data is a 2×2, 8-bit image of 4 bytes. Any
// tool failure throws.
ByteVec real_dicom(const std::string& work_dir, const std::string& patient_id) {
  std::string dump = work_dir + "/" + patient_id + ".dump";
  std::string out = work_dir + "/" + patient_id + ".dcm";
  write_text(dump,
             "(0008,0016) UI =SecondaryCaptureImageStorage\n"
             "(0008,0018) UI [2.25.1234." + std::to_string(patient_id.size()) + "]\n"
             "(0008,0060) CS [OT]\n"
             "(0010,0020) LO [" + patient_id + "]\n"
             "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n"
             "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n"
             "(7fe0,0010) OB 01\\02\\03\\04\n");
  if (run({"dump2dcm", "-q", "+te", dump, out}, work_dir) != 0) throw std::runtime_error("dump2dcm failed");
  return read_file(out);
}

// The child changes into cwd (exit 126 if that fails), sends stdout and stderr to .run.log there,
// reads stdin from /dev/null, and lays the env entries over the environment it inherited. It then
// calls execvp, with exit 127 if exec fails.
int run(const std::vector<std::string>& argv, const std::string& cwd, const std::map<std::string, std::string>& env) {
  std::string log = cwd + "/.run.log";
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, 0);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal is reported as 128, whatever the signal.
  int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  if (rc != 0) {
    std::cerr << "command failed (" << rc << "):";
    for (const auto& a : argv) std::cerr << ' ' << a;
    std::ifstream in(log);
    std::cerr << '\n' << in.rdbuf() << '\n';
  }
  ::unlink(log.c_str());
  return rc;
}

// memLevel 8 and the default strategy. The output buffer is sized to deflateBound plus a 64-byte
// margin, so one Z_FINISH call can finish the stream. total_out then gives the compressed length.
ByteVec deflate_bytes(const ByteVec& in, int window_bits, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  ByteVec out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

namespace {

// Little-endian writers, as ZIP fields need; put16 keeps only the low 16 bits of x.
void put16(ByteVec& v, std::uint32_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32(ByteVec& v, std::uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}


}  // namespace

// For each member, writes a local header and then its data to out, and appends the matching
// central header to central. After the last member come the central directory and the end record.
// A stored crc or declared_size changes only what the headers claim; the data written is always
// the real m.data, packed or not.
ByteVec craft_zip(const std::vector<CraftMember>& members) {
  ByteVec out, central;
  for (const auto& m : members) {
    ByteVec packed = m.deflate ? deflate_bytes(m.data, -15) : m.data;
    std::uint32_t crc = m.crc.value_or(static_cast<std::uint32_t>(crc32(0, m.data.data(), static_cast<uInt>(m.data.size()))));
    std::uint64_t size = m.declared_size.value_or(m.data.size());
    // For example, declared_size = 4294967296 turns on ZIP64 while the packed data stays small.
    // The 32-bit size fields then hold 0xFFFFFFFF, and the real sizes go into extra field 1 as an
    // 8-byte unpacked size followed by an 8-byte packed size.
    bool zip64 = size >= 0xFFFFFFFFull;
    // The offset is taken before the local header is written, because the central header must
    // point at that header.
    auto offset = static_cast<std::uint32_t>(out.size());
    ByteVec extra;
    if (zip64) {
      put16(extra, 1);
      put16(extra, 16);
      put32(extra, static_cast<std::uint32_t>(size));
      put32(extra, static_cast<std::uint32_t>(size >> 32));
      put32(extra, static_cast<std::uint32_t>(packed.size()));
      put32(extra, 0);
    }
    // Local and central headers share these fields. The central one also carries a version-made-by
    // field before them, and after them the comment length, disk number, internal and external
    // attributes, and the local header's offset.
    auto header = [&](ByteVec& v, bool local) {
      put32(v, local ? 0x04034b50 : 0x02014b50);
      if (!local) put16(v, 45);
      put16(v, zip64 ? 45 : 20);
      put16(v, 0);
      // Method 8 (deflate) or 0 (stored); this must match how packed was made above.
      put16(v, m.deflate ? 8 : 0);
      put16(v, 0);
      put16(v, 0x21);
      put32(v, crc);
      put32(v, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(packed.size()));
      put32(v, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
      put16(v, static_cast<std::uint32_t>(m.name.size()));
      put16(v, static_cast<std::uint32_t>(extra.size()));
      if (!local) {
        put16(v, 0);
        put16(v, 0);
        put16(v, 0);
        put32(v, 0);
        put32(v, offset);
      }
      v.insert(v.end(), m.name.begin(), m.name.end());
      v.insert(v.end(), extra.begin(), extra.end());
    };
    header(out, true);
    out.insert(out.end(), packed.begin(), packed.end());
    header(central, false);
  }
  auto cd_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  // The end record: disk numbers 0, the member count written twice, the central directory's size
  // and offset, and an empty comment.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

namespace {

// A function-local static, built on the first invoke and shared by every later call. Its
// constructor gets the window labels that exist.
tools::HeadlessHost& host() {
  static tools::HeadlessHost h({"main", "second", "p1", "p1-second"});
  return h;
}

}  // namespace

Result<ipc::Answer> invoke(const std::string& command, const ipc::Json& args, std::optional<std::string> label) {
  ipc::Call call;
  call.name = command;
  call.label = label;
  call.body = args;
  return host().invoke(std::move(call));
}

// "(answered)" stands for success, so a test that expects some failure text fails and shows it.
std::string failure_text(const Result<ipc::Answer>& r) { return r ? std::string("(answered)") : r.error().text; }

// Empty for a failure and for a JSON answer alike, so a check on the bytes fails on either.
ByteVec answer_bytes(const Result<ipc::Answer>& r) {
  if (!r) return {};
  const auto* b = std::get_if<Bytes>(&r.value());
  if (!b) return {};
  return ByteVec(b->data(), b->data() + b->size());
}

// Folds failures and byte answers into JSON strings, so a single comparison with the expected JSON
// catches all three outcomes.
ipc::Json answer_json(const Result<ipc::Answer>& r) {
  if (!r) return ipc::Json("failure: " + r.error().text);
  const auto* j = std::get_if<ipc::Json>(&r.value());
  return j ? *j : ipc::Json("bytes");
}

}  // namespace clv::testing
