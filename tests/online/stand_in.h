// The stand-in maker's server (maker_server.py) over HTTPS on 127.0.0.1 with a
// certificate authority made for the test run; the online services are
// pointed at it for as long as it lives.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "online/targets.h"

namespace clv::online::testing {

// Replaces the targets the online services use (test build only).
void set_targets(Targets t);

class StandIn {
 public:
  StandIn();
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }
  std::string ca_file() const { return (dir_ / "ca" / "ca.pem").string(); }
  // Files served under /files/.
  const std::filesystem::path& files() const { return files_; }
  const std::filesystem::path& dir() const { return dir_; }

  void control(const nlohmann::json& cmd);
  // The requests seen (not the control ones), oldest first.
  nlohmann::json requests();

 private:
  std::filesystem::path dir_, files_;
  int pid_ = -1;
  int port_ = 0;
};

// Runs `command` through /bin/sh; throws when it fails.
void run_shell(const std::string& command);

}  // namespace clv::online::testing
