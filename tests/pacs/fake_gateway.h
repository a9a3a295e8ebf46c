// Starts the stand-in gateway (fake_gateway.py) on a free loopback port for
// one test and stops it afterwards; steers its faults and reads its log.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace clv::pacs::testing {

class FakeGateway {
 public:
  explicit FakeGateway(int image_side = 64);
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path = "/EVService/EVService.dll") const { return "http://" + host() + path; }

  void control(const nlohmann::json& cmd);
  void faults(const nlohmann::json& list) { control({{"faults", list}}); }
  nlohmann::json log();
  std::size_t request_count() { return log()["requests"].size(); }
  // The form bodies the gateway received, in order.
  std::vector<std::string> forms();

 private:
  int pid_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

}  // namespace clv::pacs::testing
