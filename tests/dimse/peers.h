// Test support: free ports, generated DICOM files, DCMTK and Orthanc peers
// started as child processes, and a host whose windows and events tests control.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "invoke/headless_host.h"

namespace clv::test {

std::uint16_t free_port();
// Waits until something accepts TCP connections on 127.0.0.1:port.
bool wait_for_port(std::uint16_t port, int timeout_ms = 10000);

struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

struct FileSpec {
  std::string patient_id = "000012345";
  std::string patient_name = "DOE^JOHN";
  std::string study_uid;
  std::string series_uid;
  std::string sop_uid;
  std::string sop_class = "1.2.840.10008.5.1.4.1.1.7";  // secondary capture
  std::string study_date = "20240102";
  std::string study_time = "101010";
  std::string modality = "CT";
  std::string series_number = "1";
  std::string instance_number = "1";
  std::string description = "CHEST";
  std::string accession = "A1";
  bool implicit = false;
  int rows = 16;
  int cols = 16;
};

// Writes a small Part 10 file; returns its bytes.
std::vector<std::uint8_t> write_dicom(const std::filesystem::path& path, const FileSpec& spec);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
// A deterministic UID under 2.25 from a name.
std::string uid_for(const std::string& name);

// A child process; killed and reaped when destroyed.
class Process {
 public:
  Process(std::vector<std::string> argv, const std::filesystem::path& log = {});
  ~Process();
  Process(Process&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  int wait();  // exit status
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};
// Runs to the end; the exit status.
int run(std::vector<std::string> argv, const std::filesystem::path& log = {});

// A host whose open windows the test sets and that records events.
class TestHost : public tools::HeadlessHost {
 public:
  explicit TestHost(std::vector<std::string> windows) : HeadlessHost(std::vector<std::string>{}) { set_windows(std::move(windows)); }
  void set_windows(std::vector<std::string> windows);
  bool has_window(const std::string& label) override;
  void emit_to(const std::string& label, const std::string& event, const ipc::Json& payload) override;
  std::vector<std::pair<std::string, ipc::Json>> events();

 private:
  std::mutex m_;
  std::set<std::string> windows_;
  std::vector<std::pair<std::string, ipc::Json>> events_;
};

// A command call with a JSON body from `label`.
ipc::Call make_call(std::string name, ipc::Json args, std::string label = "main");

}  // namespace clv::test
