// Test fixtures made at test time: temporary folders, files, the real archive
// tools, and a small ZIP writer for what no tool makes (wrong sizes, bad CRCs).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc/call.h"
#include "ipc/result.h"

namespace clv::testing {

using ByteVec = std::vector<std::uint8_t>;

// A fresh folder under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const ByteVec& bytes);
void write_text(const std::string& path, const std::string& text);
ByteVec read_file(const std::string& path);
void make_dirs(const std::string& path);

// `size` bytes of pseudo-random data (from `seed`) with "DICM" at offset 128.
ByteVec dicom_like(std::size_t size, unsigned seed);
ByteVec random_bytes(std::size_t size, unsigned seed);

// `in` compressed by zlib: window bits -15 give raw deflate (ZIP members),
// 15 + 16 a gzip stream.
ByteVec deflate_bytes(const ByteVec& in, int window_bits, int level = 6);
// A real Part 10 file built by DCMTK's dump2dcm.
ByteVec real_dicom(const std::string& work_dir, const std::string& patient_id);

// Runs a program (searched in PATH) in `cwd`; its exit status. Output goes to
// a log that is printed when the status is not 0.
int run(const std::vector<std::string>& argv, const std::string& cwd,
        const std::map<std::string, std::string>& env = {});

// A ZIP member as the crafted writer stores it.
struct CraftMember {
  CraftMember(std::string n, ByteVec d, bool deflated = true, std::optional<std::uint32_t> stored_crc = std::nullopt,
              std::optional<std::uint64_t> declared = std::nullopt)
      : name(std::move(n)), data(std::move(d)), deflate(deflated), crc(stored_crc), declared_size(declared) {}
  std::string name;
  ByteVec data;
  bool deflate = true;
  std::optional<std::uint32_t> crc;            // stored CRC-32 (default: the real one)
  std::optional<std::uint64_t> declared_size;  // stored unpacked size (default: the real one)
};
ByteVec craft_zip(const std::vector<CraftMember>& members);

// The command through the real dispatcher, from window `label`.
// No label: a web view that has no window.
Result<ipc::Answer> invoke(const std::string& command, const ipc::Json& args,
                           std::optional<std::string> label = std::string("main"));
std::string failure_text(const Result<ipc::Answer>& r);
ByteVec answer_bytes(const Result<ipc::Answer>& r);
ipc::Json answer_json(const Result<ipc::Answer>& r);

}  // namespace clv::testing
