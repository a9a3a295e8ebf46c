#include "fake_gateway.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace clv::pacs::testing {

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

std::string http(const std::string& url, const std::string* post) {
  CURL* h = curl_easy_init();
  std::string out;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // An empty proxy keeps libcurl from routing loopback requests through a proxy set in the
  // environment.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  if (post) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(post->size()));
  }
  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) throw std::runtime_error("stand-in gateway control failed: " + url);
  return out;
}

}  // namespace

FakeGateway::FakeGateway(int image_side) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  std::string side = std::to_string(image_side);
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that crashed
    // The script's stdout becomes the pipe, the only channel the port number comes back on.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl("/usr/bin/python3", "python3", FAKE_GATEWAY_SCRIPT, "--port", "0", "--image-side", side.c_str(), nullptr);
    // Reached only if exec fails; the pipe then closes with no PORT line, and the parent throws.
    _exit(127);
  }
  // Closing the parent's write end lets fscanf see end of file, instead of blocking, if the child
  // dies.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  if (!f || std::fscanf(f, "PORT %d", &port_) != 1) throw std::runtime_error("stand-in gateway did not start");
  std::fclose(f);
}

FakeGateway::~FakeGateway() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void FakeGateway::control(const nlohmann::json& cmd) {
  std::string body = cmd.dump();
  http(url("/_control"), &body);
}

nlohmann::json FakeGateway::log() { return nlohmann::json::parse(http(url("/_log"), nullptr)); }

std::vector<std::string> FakeGateway::forms() {
  std::vector<std::string> out;
  auto l = log();
  for (const auto& r : l["requests"]) out.push_back(r["form"].get<std::string>());
  return out;
}

// Binding to port 0 has the kernel pick a free port, which getsockname then reads back.
int closed_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);  // closed again: connecting to it is refused
  return ntohs(a.sin_port);
}

}  // namespace clv::pacs::testing
