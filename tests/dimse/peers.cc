/*
 * Helpers shared by the DIMSE tests: loopback ports and probes that either connect or read the
 * kernel's socket tables, temporary folders, repeatable UIDs and generated Part 10 files, child
 * processes that are spawned and later reaped, and a host that records windows and events under
 * one mutex. QrScp and Orthanc write their configuration into the test's folder, start the server
 * as a Process, and wait for its DICOM port. In ScriptedPeer, an accept thread either serves each
 * association itself or gives it a thread of its own. Its serve step parses A-ASSOCIATE-RQ, then
 * refuses, aborts or accepts depending on how many associations are running, and finally runs the
 * handler; serve_messages then reads messages until release.
 */
#include "peers.h"

#include <arpa/inet.h>
#include <dcmtk/config/osconfig.h>
#include <fmt/format.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

// Needed so that Process can copy the parent's environment into each child.
extern char** environ;

namespace clv::test {

// Reads whitespace-separated tokens and compares each line's first token with "field:". For the
// line "VmRSS:   12345 kB" and the field "VmRSS", the number read next is 12345.
long proc_status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == field + ":") {
      in >> value;
      return value;
    }
    // Skips the rest of the line, so the next token read is the next line's key.
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// Binds port 0 on loopback so the kernel picks a port, reads the port back and closes the socket;
// the caller's server binds that port itself later.
std::uint16_t free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Each attempt uses a new socket and makes a real connection. Attempts repeat every 20 ms until
// one connects or the deadline passes.
bool wait_for_port(std::uint16_t port, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool wait_for_listener(std::uint16_t port, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // /proc/net/tcp prints the local address as hex IP and four uppercase hex digits for the port.
  // Port 11112 becomes ":2B68", matched against for example "0100007F:2B68".
  auto local_port = fmt::format(":{:04X}", port);
  // 0A is the listening state in the kernel's TCP tables.
  constexpr std::string_view kListening = "0A";
  while (std::chrono::steady_clock::now() < end) {
    // Both tables are read, so a listener on an IPv6 socket counts too.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      for (std::string line; std::getline(in, line);) {
        // "sl local_address rem_address st ...": the local port and the state.
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // Matching only the port suffix accepts a listener on any local address.
        if (local.ends_with(local_port) && state == kListening) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Binding to `source` before connecting makes the connection start from that address, with a port
// chosen by the kernel. SOCK_CLOEXEC keeps spawned children from inheriting the socket.
int connect_from(const std::string& source, std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If either the bind or the connect fails, the socket is closed and -1 is returned.
  if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Sends the request that associate_request builds and reads exactly one PDU. Anything but a
// parseable A-ASSOCIATE-AC, a rejection included, gives nullptr.
std::unique_ptr<dimse::Association> associate_from(const std::string& source, const dimse::ConnectSettings& settings) {
  using namespace dimse;
  int fd = connect_from(source, settings.port);
  if (fd < 0) return nullptr;
  auto assoc = std::make_unique<Association>(fd);
  assoc->set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10));
  AssociateRq rq = associate_request(settings);
  if (!assoc->send_bytes(encode_associate_rq(rq))) return nullptr;
  auto pdu = assoc->read_pdu();
  if (!pdu || pdu->type != static_cast<std::uint8_t>(PduType::AssociateAc)) return nullptr;
  auto ac = parse_associate_ac(*pdu->body);
  if (!ac) return nullptr;
  // The peer's maximum PDU is 0 when the accept does not carry one.
  assoc->peer_max_pdu = ac->user.max_pdu.value_or(0);
  // The accept only carries IDs and transfer syntaxes, so each accepted answer is joined to its
  // proposal by ID. For example, answer 3 with result 0 plus proposed 3 for CT storage gives {3,
  // CT storage, that syntax}; answers with any other result are dropped.
  for (const auto& answer : ac->contexts)
    for (const auto& proposed : rq.contexts)
      if (answer.result == 0 && proposed.id == answer.id)
        assoc->contexts.push_back({answer.id, proposed.abstract_syntax, answer.transfer_syntax});
  return assoc;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "clv-dimse-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why the string's own buffer is passed; failure
  // throws.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path, ec);
}

std::string uid_for(const std::string& name) {
  std::uint64_t h1 = std::hash<std::string>{}(name), h2 = std::hash<std::string>{}(name + "#");
  // Joins up to 18 and up to 9 decimal digits from two hashes, so the UID has at most 32
  // characters. std::hash is only fixed within one run, so the same name gives the same UID only
  // within that run.
  return "2.25." + std::to_string(h1 % 1000000000000000000ULL) + std::to_string(h2 % 1000000000ULL);
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file is read as bytes.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> write_dicom(const std::filesystem::path& path, const FileSpec& s) {
  DcmFileFormat ff;
  DcmDataset* ds = ff.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, s.sop_class.c_str());
  ds->putAndInsertString(DCM_SOPInstanceUID, s.sop_uid.c_str());
  ds->putAndInsertString(DCM_StudyInstanceUID, s.study_uid.c_str());
  ds->putAndInsertString(DCM_SeriesInstanceUID, s.series_uid.c_str());
  ds->putAndInsertString(DCM_PatientID, s.patient_id.c_str());
  if (!s.charset.empty()) ds->putAndInsertString(DCM_SpecificCharacterSet, s.charset.c_str());
  ds->putAndInsertString(DCM_PatientName, s.patient_name.c_str());
  ds->putAndInsertString(DCM_PatientSex, "M");
  ds->putAndInsertString(DCM_PatientAge, "042Y");
  ds->putAndInsertString(DCM_StudyDate, s.study_date.c_str());
  ds->putAndInsertString(DCM_StudyTime, s.study_time.c_str());
  ds->putAndInsertString(DCM_StudyDescription, s.description.c_str());
  ds->putAndInsertString(DCM_AccessionNumber, s.accession.c_str());
  ds->putAndInsertString(DCM_Modality, s.modality.c_str());
  ds->putAndInsertString(DCM_SeriesNumber, s.series_number.c_str());
  ds->putAndInsertString(DCM_InstanceNumber, s.instance_number.c_str());
  ds->putAndInsertString(DCM_StudyID, "1");
  ds->putAndInsertString(DCM_ConversionType, "WSD");
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(s.rows));
  ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(s.cols));
  ds->putAndInsertUint16(DCM_BitsAllocated, 16);
  ds->putAndInsertUint16(DCM_BitsStored, 16);
  ds->putAndInsertUint16(DCM_HighBit, 15);
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  // Pixels are 16-bit. Every 64th sample comes from a generator seeded by the SOP UID's hash, so
  // files with different SOP UIDs have different pixels but stay repeatable; the rest are i*7, for
  // example 7 at i=1, while i=64 is random.
  std::vector<Uint16> px(static_cast<std::size_t>(s.rows) * s.cols);
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(s.sop_uid)));
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<Uint16>(i % 64 == 0 ? rng() : i * 7);
  ds->putAndInsertUint16Array(DCM_PixelData, px.data(), static_cast<unsigned long>(px.size()));
  // The file meta always records the syntax chosen here, so `implicit` decides how the data set is
  // encoded on disk.
  E_TransferSyntax xfer = s.implicit ? EXS_LittleEndianImplicit : EXS_LittleEndianExplicit;
  if (ff.saveFile(path.c_str(), xfer).bad()) throw std::runtime_error("saveFile " + path.string());
  // The bytes are read back from disk, so they are exactly what DCMTK wrote.
  return read_bytes(path);
}

// argv is taken by value, so the char pointers into its strings stay valid through the spawn.
// posix_spawnp searches PATH for the program. If the spawn fails, pid_ stays -1, so wait returns
// -1 and the destructor sends no signal.
Process::Process(std::vector<std::string> argv, const std::filesystem::path& log) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  env_store.emplace_back("TCP_NODELAY=1");
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string logp = log.empty() ? "/dev/null" : log.string();
  // The log is opened as fd 1 before the dup2, so stderr ends up in the same file; stdin reads
  // /dev/null.
  posix_spawn_file_actions_addopen(&fa, 1, logp.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
}

// Sends SIGTERM, then polls every 20 ms for up to 100 tries, about 2 s. If the child is still
// there, it is killed with SIGKILL and reaped with a blocking wait.
Process::~Process() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &st, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &st, 0);
  }
}

int Process::wait() {
  int st = 0;
  if (pid_ <= 0) return -1;
  ::waitpid(pid_, &st, 0);
  pid_ = -1;
  // A child killed by a signal reports 128 plus the signal number, so SIGKILL gives 137. Resetting
  // pid_ first keeps the destructor from signalling a reaped pid.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int Process::wait(long& peak_rss_kib) {
  int st = 0;
  rusage usage{};
  peak_rss_kib = 0;
  if (pid_ <= 0) return -1;
  ::wait4(pid_, &st, 0, &usage);
  pid_ = -1;
  // On Linux, ru_maxrss from wait4 is already in KiB.
  peak_rss_kib = usage.ru_maxrss;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool Process::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  // A non-blocking wait: any return other than the child's pid counts as running. Once the child
  // is reaped, pid_ is cleared, so later calls return false.
  if (::waitpid(pid_, &st, WNOHANG) != pid_) return true;
  pid_ = -1;
  return false;
}

int run(std::vector<std::string> argv, const std::filesystem::path& log) {
  Process p(std::move(argv), log);
  // Blocks until the child exits and returns its status.
  return p.wait();
}

void TestHost::set_windows(std::vector<std::string> windows) {
  std::lock_guard lock(m_);
  // Replaces the whole set; duplicate labels collapse into one entry.
  windows_ = {windows.begin(), windows.end()};
}

bool TestHost::has_window(const std::string& label) {
  std::lock_guard lock(m_);
  return windows_.count(label) > 0;
}

void TestHost::emit_to(const std::string& label, const std::string& event, const ipc::Json& payload) {
  std::lock_guard lock(m_);
  // Stored under one key made of the label and the event, so ("main", "progress") becomes "main
  // progress".
  events_.emplace_back(label + " " + event, payload);
}

std::vector<std::pair<std::string, ipc::Json>> TestHost::events() {
  std::lock_guard lock(m_);
  // Returns a copy taken under the lock, so tests can read it while other threads emit.
  return events_;
}

// call.host is left unset; tests that run a command directly set it themselves.
ipc::Call make_call(std::string name, ipc::Json args, std::string label) {
  ipc::Call c;
  c.name = std::move(name);
  c.body = std::move(args);
  c.label = std::move(label);
  return c;
}

}  // namespace clv::test

namespace clv::test {

QrScp::QrScp(const std::filesystem::path& dir, std::uint16_t calvora_port,
             const std::vector<std::filesystem::path>& files, bool get_profile, int max_associations) {
  port = free_port();
  auto db = dir / "qrdb";
  std::filesystem::create_directories(db);
  auto cfg = dir / "dcmqrscp.cfg";
  std::ofstream(cfg) << "NetworkTCPPort = " << port << "\nMaxPDUSize = 16384\nMaxAssociations = " << max_associations << "\n"
                     << "HostTable BEGIN\ncalvora = (CALVORA, 127.0.0.1, " << calvora_port
                     << ")\nlocalpeers = calvora\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                     << "AETable BEGIN\nDCMQRSCP " << db.string() << " RW (200, 1024mb) ANY\nAETable END\n";
  if (!files.empty()) {
    std::vector<std::string> argv = {"dcmqridx", db.string()};
    for (const auto& f : files) argv.push_back(f.string());
    run(argv, dir / "dcmqridx.log");
  }
  std::vector<std::string> argv = {"dcmqrscp", "-dhl", "-c", cfg.string()};
  // The profile proposes the storage classes with both roles, so the server can send C-STORE back
  // over a C-GET association.
  if (get_profile) {
    auto prof = dir / "assoc.cfg";
    std::ofstream(prof) << "[[TransferSyntaxes]]\n[Uncompressed]\nTransferSyntax1 = LocalEndianExplicit\n"
                        << "TransferSyntax2 = OppositeEndianExplicit\nTransferSyntax3 = LittleEndianImplicit\n"
                        << "[[PresentationContexts]]\n[QR]\n"
                        << "PresentationContext1 = FINDStudyRootQueryRetrieveInformationModel\\Uncompressed\n"
                        << "PresentationContext2 = MOVEStudyRootQueryRetrieveInformationModel\\Uncompressed\n"
                        << "PresentationContext3 = GETStudyRootQueryRetrieveInformationModel\\Uncompressed\n"
                        << "PresentationContext4 = VerificationSOPClass\\Uncompressed\n"
                        << "PresentationContext5 = SecondaryCaptureImageStorage\\Uncompressed\n"
                        << "PresentationContext6 = CTImageStorage\\Uncompressed\n"
                        << "[[Profiles]]\n[QR]\nPresentationContexts = QR\nSCPSCURoleSelection = GetRoles\n"
                        << "[[SCPSCURoleSelection]]\n[GetRoles]\n"
                        << "Role1 = SecondaryCaptureImageStorage\\BOTH\nRole2 = CTImageStorage\\BOTH\n";
    argv.insert(argv.end(), {"-xf", prof.string(), "QR", "QR"});
  }
  argv.push_back(std::to_string(port));
  proc_ = std::make_unique<Process>(argv, dir / "dcmqrscp.log");
  // Waits until the server accepts a probe connection, for up to the default 10 s.
  wait_for_port(port);
}

bool enter_private_network() {
  // Only the new namespace's loopback is reachable, and it stays down until `ip link set lo up`
  // runs. The function returns false if either step fails.
  if (::unshare(CLONE_NEWNET) != 0) return false;
  return run({"ip", "link", "set", "lo", "up"}) == 0;
}

// Uses two fresh ports. The configuration turns off remote HTTP access, checks the called AE title
// and the modality's host, and allows CALVORA every DIMSE service. The constructor waits up to 20
// s for the DICOM port.
Orthanc::Orthanc(const std::filesystem::path& dir, std::uint16_t calvora_port) {
  dicom_port = free_port();
  http_port = free_port();
  auto storage = dir / "orthanc-db";
  std::filesystem::create_directories(storage);
  auto cfg = dir / "orthanc.json";
  std::ofstream(cfg) << "{\"Name\":\"test\",\"DicomAet\":\"ORTHANC\",\"DicomPort\":" << dicom_port
                     << ",\"HttpPort\":" << http_port
                     << ",\"RemoteAccessAllowed\":false,\"AuthenticationEnabled\":false,"
                        "\"DicomCheckCalledAet\":true,\"DicomCheckModalityHost\":true,\"DicomAlwaysAllowEcho\":true,"
                        "\"DicomAlwaysAllowStore\":true,\"StorageDirectory\":\""
                     << storage.string() << "\",\"IndexDirectory\":\"" << storage.string()
                     << "\",\"Plugins\":[],\"HttpServerEnabled\":true,\"StableAge\":1,\"DefaultEncoding\":\"Thai\","
                        "\"DicomModalities\":{\"calvora\":{\"AET\":\"CALVORA\",\"Host\":\"127.0.0.1\",\"Port\":"
                     << calvora_port
                     << ",\"AllowEcho\":true,\"AllowFind\":true,\"AllowGet\":true,\"AllowMove\":true,"
                        "\"AllowStore\":true}}}";
  proc_ = std::make_unique<Process>(std::vector<std::string>{"Orthanc", cfg.string()}, dir / "orthanc.log");
  wait_for_port(dicom_port, 20000);
}

bool Orthanc::load(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> argv = {"storescu", "-aet", "CALVORA", "-aec", "ORTHANC", "127.0.0.1",
                                   std::to_string(dicom_port)};
  for (const auto& f : files) argv.push_back(f.string());
  // Sends as CALVORA to ORTHANC; true only when storescu exits with 0.
  return run(argv) == 0;
}

}  // namespace clv::test

#include <poll.h>

#include "dimse/pdu.h"

namespace clv::test {

ScriptedPeer::ScriptedPeer(Handler handler, std::string ts) : ScriptedPeer(std::move(handler), Serving::OneAfterAnother) {
  ts_ = std::move(ts);
}

// The listening socket is on an ephemeral loopback port. The accept thread polls every 50 ms so it
// notices stop_ soon. In OneAfterAnother mode serve runs on the accept thread itself, so the next
// connection waits in the backlog until the handler returns.
ScriptedPeer::ScriptedPeer(Handler handler, Serving serving) : handler_(std::move(handler)), serving_(serving) {
  sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  ::listen(sock_, 16);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{sock_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(sock_, nullptr, nullptr);
      if (fd < 0) continue;
      if (serving_ == Serving::OneAfterAnother) {
        serve(fd);
        continue;
      }
      // These per-connection threads are joined only in the destructor.
      std::lock_guard lock(handlers_mu_);
      handlers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

void ScriptedPeer::serve(int fd) {
  dimse::Association assoc(fd);
  assoc.set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10));
  auto pdu = assoc.read_pdu();
  // A first PDU that is missing or not an A-ASSOCIATE-RQ ends the connection without any answer.
  if (!pdu) return;
  auto rq = dimse::parse_associate_rq(*pdu->body);
  if (!rq) return;
  // Taken by this association until its handler has run.
  bool busy = running_++ > 0;
  struct Leave {
    std::atomic<int>& running;
    ~Leave() { --running; }
  } leave{running_};
  if (busy && serving_ == Serving::RefusingASecond) {
    ++turned_away;
    (void)assoc.send_bytes(dimse::encode_associate_rj({2, 3, 2}));  // transient: local limit exceeded
    return;
  }
  dimse::AssociateAc ac;
  ac.called_ae = rq->called_ae;
  ac.calling_ae = rq->calling_ae;
  ac.app_context = dimse::kAppContext;
  ac.user.max_pdu = max_pdu;
  ac.user.impl_class_uid = "1.2.3.4";
  for (const auto& pc : rq->contexts) {
    // Each context starts with result 4, transfer syntaxes not supported. With `insist`, it is
    // accepted with ts_ even if that syntax was not proposed, and the loop then skips it.
    // Otherwise the first proposed syntax equal to ts_ is accepted, or any syntax when ts_ is
    // empty. With proposals [implicit, explicit] and ts_ set to explicit, explicit is chosen.
    dimse::ContextAnswer ans{pc.id, 4, pc.transfer_syntaxes.empty() ? "" : pc.transfer_syntaxes.front()};
    if (insist && !ts_.empty()) {
      ans = {pc.id, 0, ts_};
      assoc.contexts.push_back({pc.id, pc.abstract_syntax, ts_});
    }
    for (const auto& t : pc.transfer_syntaxes)
      if (ans.result != 0 && (ts_.empty() || t == ts_)) {
        ans = {pc.id, 0, t};
        assoc.contexts.push_back({pc.id, pc.abstract_syntax, t});
        break;
      }
    ac.contexts.push_back(ans);
  }
  // The peer's maximum PDU is 0 when the request does not carry one.
  assoc.peer_max_pdu = rq->user.max_pdu.value_or(0);
  if (busy && serving_ == Serving::AbortingASecond) {
    ++turned_away;
    if (assoc.send_bytes(dimse::encode_associate_ac(ac))) assoc.abort(2, 0);
    return;
  }
  // Counted before the accept is sent, so it includes associations whose accept then fails to go
  // out.
  ++associations;
  if (!assoc.send_bytes(dimse::encode_associate_ac(ac))) return;
  handler_(assoc);
}

void serve_messages(dimse::Association& a, const std::function<void(dimse::DimseMessage&)>& on_message) {
  // The queue lives across calls, so message fragments left over from one read carry into the next
  // message.
  dimse::PdvQueue q;
  for (;;) {
    auto m = dimse::receive_message(q, a);
    if (std::holds_alternative<dimse::PeerReleased>(m)) {
      (void)a.send_bytes(dimse::encode_release_rp());
      return;
    }
    auto* msg = std::get_if<dimse::DimseMessage>(&m);
    // Anything other than a message or a release, such as an abort or a read error, ends the loop
    // with no reply.
    if (!msg) return;
    on_message(*msg);
  }
}

// The accept thread is joined first so that no new handler threads appear while they are joined.
// Each handler has to finish on its own, when its association ends or its timeouts run out.
ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  thread_.join();
  for (auto& t : handlers_) t.join();
  ::close(sock_);
}

}  // namespace clv::test
