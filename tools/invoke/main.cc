// calvora-invoke [--label LABEL] [--body FILE] [--header NAME=VALUE]... [--out FILE] COMMAND [JSON]
//
// Runs one command through the real dispatcher without a display. A JSON
// answer is printed compact on standard output; bytes go to --out (or
// standard output); a failure prints its text and exits 1; usage errors exit 2.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "invoke/headless_host.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "calvora-invoke: %s\nusage: calvora-invoke [--label LABEL] [--body FILE] [--header NAME=VALUE]... "
               "[--out FILE] COMMAND [JSON]\n",
               why);
  return 2;
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  clv::ipc::Call call;
  call.label = "main";
  std::string out_path;
  std::optional<std::string> body_path;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* flag) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)flag;
      return argv[++i];
    };
    if (a == "--label") {
      const char* v = value("--label");
      if (!v) return usage("--label needs a value");
      call.label = v;
    } else if (a == "--body") {
      const char* v = value("--body");
      if (!v) return usage("--body needs a file");
      body_path = v;
    } else if (a == "--header") {
      const char* v = value("--header");
      if (!v || !std::strchr(v, '=')) return usage("--header needs NAME=VALUE");
      std::string h = v;
      auto eq = h.find('=');
      std::string name = h.substr(0, eq);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      call.headers[name] = h.substr(eq + 1);
    } else if (a == "--out") {
      const char* v = value("--out");
      if (!v) return usage("--out needs a file");
      out_path = v;
    } else if (a.starts_with("--")) {
      return usage(("unknown flag " + a).c_str());
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty() || positional.size() > 2) return usage("give one COMMAND and at most one JSON object");
  call.name = positional[0];
  if (body_path) {
    if (positional.size() == 2) return usage("--body and JSON arguments exclude each other");
    std::vector<std::uint8_t> data;
    if (!read_file(*body_path, data)) return usage(("cannot read " + *body_path).c_str());
    call.body = clv::Bytes(std::move(data));
  } else if (positional.size() == 2) {
    try {
      call.body = clv::ipc::Json::parse(positional[1]);
    } catch (const std::exception& e) {
      return usage((std::string("JSON arguments do not parse: ") + e.what()).c_str());
    }
  }

  clv::tools::HeadlessHost host({*call.label});
  auto result = host.invoke(std::move(call));
  if (!result) {
    std::printf("%s\n", result.error().text.c_str());
    return 1;
  }
  if (auto* json = std::get_if<clv::ipc::Json>(&result.value())) {
    std::printf("%s\n", json->dump(-1, ' ', false, clv::ipc::Json::error_handler_t::replace).c_str());
    return 0;
  }
  const auto& bytes = std::get<clv::Bytes>(result.value());
  int fd = 1;
  if (!out_path.empty()) {
    std::FILE* f = std::fopen(out_path.c_str(), "wb");
    if (!f) return usage(("cannot write " + out_path).c_str());
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
  }
  std::fflush(stdout);
  return write_all(fd, bytes.data(), bytes.size()) ? 0 : 1;
}
