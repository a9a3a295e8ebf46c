/*
 * Runs maker_server.py as a child process over HTTPS on an OS-chosen port, with one certificate
 * authority shared by the whole run, and points the online services at it through a mutex-guarded
 * Targets value that targets() hands out. The constructor makes a temporary folder linking that
 * authority, forks and execs the script with its stdout piped back, and sets the targets only
 * after reading the port. The destructor clears the targets, then stops and reaps the child and
 * removes the folder. control and requests reach the server's /_control and /_log paths through
 * libcurl with the test authority.
 */
#include "stand_in.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace clv::online::testing {

void run_shell(const std::string& command) {
  // A non-zero exit status, a death by signal, or a shell that cannot start all count as failure
  // and throw.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

namespace {

// Guarded because tests call into the online services from several threads at once.
std::mutex targets_mu;
Targets current;

// One certificate authority for the whole test run.
const std::filesystem::path& test_ca() {
  // Made once on first use; the exit handler calls test_ca() again, which returns the path already
  // made.
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/clv-online-ca-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    std::filesystem::path d = pattern;
    run_shell(std::string("sh ") + STAND_IN_DIR "/make_test_ca.sh " + d.string());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(test_ca(), ec);
    });
    return d;
  }();
  return dir;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  // Returning the full count tells libcurl that every byte was taken; any other value would end
  // the transfer with an error.
  return size * n;
}

}  // namespace

void set_targets(Targets t) {
  std::lock_guard lock(targets_mu);
  current = std::move(t);
}

StandIn::StandIn() {
  char pattern[] = "/tmp/clv-online-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  files_ = dir_ / "files";
  std::filesystem::create_directories(files_);
  std::filesystem::create_directory_symlink(test_ca(), dir_ / "ca");
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  std::string cert = (dir_ / "ca" / "server.pem").string(), key = (dir_ / "ca" / "server.key").string();
  std::string root = files_.string();
  pid_ = fork();
  if (pid_ == 0) {
    // If the test process dies, the server gets SIGTERM instead of lingering.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl("/usr/bin/python3", "python3", STAND_IN_DIR "/maker_server.py", "--port", "0", "--cert", cert.c_str(), "--key",
          key.c_str(), "--root", root.c_str(), nullptr);
    _exit(127);
  }
  // Closing the parent's write end lets fscanf see end of file if the child exits or exec fails,
  // so the constructor throws instead of hanging.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  // Port 0 lets the OS choose; the script writes "PORT n" to its stdout, and this read waits for
  // that line.
  if (!f || std::fscanf(f, "PORT %d", &port_) != 1) throw std::runtime_error("stand-in maker's server did not start");
  std::fclose(f);
  // The third field stays empty here; the Updates fixture sets it to its install folder.
  set_targets(Targets{origin(), ca_file(), {}});
}

StandIn::~StandIn() {
  // The targets are cleared before the server stops, so nothing is left pointing at a closed port.
  set_targets(Targets{});
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

static std::string https(const StandIn& s, const std::string& path, const std::string* post) {
  CURL* h = curl_easy_init();
  std::string out;
  std::string url = s.url(path), ca = s.ca_file();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  // An empty proxy string turns off any proxy taken from the environment, so requests go straight
  // to 127.0.0.1.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  if (post) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(post->size()));
  }
  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  // Only transport failures throw; an HTTP error status still returns its body.
  if (rc != CURLE_OK) throw std::runtime_error("stand-in control failed: " + path);
  return out;
}

void StandIn::control(const nlohmann::json& cmd) {
  std::string body = cmd.dump();
  https(*this, "/_control", &body);
}

nlohmann::json StandIn::requests() { return nlohmann::json::parse(https(*this, "/_log", nullptr))["requests"]; }

}  // namespace clv::online::testing

namespace clv::online {

Targets targets() {
  std::lock_guard lock(testing::targets_mu);
  return testing::current;
}

}  // namespace clv::online
