// Test support: free ports, generated DICOM files, DCMTK and Orthanc peers
// started as child processes, and a host whose windows and events tests control.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dimse/association.h"
#include "invoke/headless_host.h"

namespace clv::test {

std::uint16_t free_port();
// Waits until something accepts TCP connections on 127.0.0.1:port.
bool wait_for_port(std::uint16_t port, int timeout_ms = 10000);
// Waits until a socket listens on the port, without connecting to it (a peer
// that serves one connection at a time would take the probe for one).
bool wait_for_listener(std::uint16_t port, int timeout_ms = 10000);
// A TCP connection to 127.0.0.1:port made from the loopback address `source`
// (127.0.0.2, ...), so that it comes from a peer of its own; -1 on failure.
int connect_from(const std::string& source, std::uint16_t port);
// An association opened as open_association opens one (its contexts get IDs
// 1, 3, 5, ...), over a connection from `source`; nothing when it is refused.
std::unique_ptr<dimse::Association> associate_from(const std::string& source, const dimse::ConnectSettings& settings);

struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

struct FileSpec {
  std::string patient_id = "000012345";
  std::string patient_name = "DOE^JOHN";  // bytes as they are written
  std::string charset;                    // Specific Character Set, when not empty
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
  // The same, and the largest resident size the process had, in KiB.
  int wait(long& peak_rss_kib);
  // Whether it still runs (it has not ended, nor been waited for).
  bool running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};
// Runs to the end; the exit status.
int run(std::vector<std::string> argv, const std::filesystem::path& log = {});

// A field of /proc/self/status in KiB ("VmRSS", "VmPeak"); 0 when absent.
long proc_status_kib(const std::string& field);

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

namespace clv::test {

// DCMTK's dcmqrscp with its own database folder, loaded with `files` (by
// dcmqridx), knowing `calvora_port` as the move destination CALVORA.
class QrScp {
 public:
  QrScp(const std::filesystem::path& dir, std::uint16_t calvora_port, const std::vector<std::filesystem::path>& files,
        bool get_profile = false, int max_associations = 16);
  std::uint16_t port;

 private:
  std::unique_ptr<Process> proc_;
};

// Puts this process into a private network namespace with only loopback, so
// that servers listening on every interface are reachable from nothing else.
bool enter_private_network();

// Orthanc with its own configuration and storage, DICOM and HTTP ports on
// loopback, knowing our receiver as modality CALVORA at `calvora_port`.
class Orthanc {
 public:
  Orthanc(const std::filesystem::path& dir, std::uint16_t calvora_port);
  // Loads files by C-STORE (storescu).
  bool load(const std::vector<std::filesystem::path>& files);
  std::uint16_t dicom_port, http_port;

 private:
  std::unique_ptr<Process> proc_;
};

}  // namespace clv::test

#include <atomic>
#include <functional>
#include <thread>

#include "dimse/association.h"
#include "dimse/message.h"

namespace clv::test {

// A DICOM peer written in the test: accepts each association (every proposed
// context with its first transfer syntax, unless `ts` names one to insist on),
// then runs the handler on it. By default associations are served one after
// the other; a peer may also serve them side by side, or take one at a time
// and turn a second away (refused with A-ASSOCIATE-RJ, or accepted and
// aborted at once) while the first runs.
class ScriptedPeer {
 public:
  using Handler = std::function<void(dimse::Association&)>;
  enum class Serving { OneAfterAnother, SideBySide, RefusingASecond, AbortingASecond };
  explicit ScriptedPeer(Handler handler, std::string ts = {});
  ScriptedPeer(Handler handler, Serving serving);
  ~ScriptedPeer();
  std::uint16_t port = 0;
  std::atomic<int> associations{0};  // served by the handler
  std::atomic<int> turned_away{0};   // refused or aborted for a running one
  std::uint32_t max_pdu = 16384;
  // Accepts every context with `ts` even where it was not proposed.
  bool insist = false;

 private:
  void serve(int fd);
  Handler handler_;
  std::string ts_;
  Serving serving_ = Serving::OneAfterAnother;
  int sock_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> running_{0};
  std::mutex handlers_mu_;
  std::vector<std::thread> handlers_;
  std::thread thread_;
};

// Hands each message of the association to `on_message` until the peer
// releases it (answered with A-RELEASE-RP) or the association ends.
void serve_messages(dimse::Association& a, const std::function<void(dimse::DimseMessage&)>& on_message);

}  // namespace clv::test
