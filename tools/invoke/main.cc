// calvora-invoke [--label LABEL] [--body FILE] [--header NAME=VALUE]... [--out FILE] COMMAND [JSON]
// calvora-invoke --script FILE
//
// Runs commands through the real dispatcher without a display. A JSON answer
// is printed compact on standard output; bytes go to --out (or standard
// output); a failure prints its text and exits 1; usage errors exit 2.
// A script holds one call per line (the JSON is the rest of the line) or
// `sleep SECONDS`; its calls run in order in one process, so state one call
// leaves (an opened archive, a running receiver) is there for the next, and
// the run stops at the first failure.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "invoke/headless_host.h"
#include "ipc/args.h"

namespace {

const char* const kUsage =
    "usage: calvora-invoke [--label LABEL] [--body FILE] [--header NAME=VALUE]... [--out FILE] COMMAND [JSON]\n"
    "       calvora-invoke --script FILE\n";

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

int usage(const std::string& why) {
  std::fprintf(stderr, "calvora-invoke: %s\n%s", why.c_str(), kUsage);
  return kUsageError;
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

// One call as given: flags, the command and its JSON text.
struct CallLine {
  std::string label = "main";
  std::optional<std::string> body_path;
  std::map<std::string, std::string> headers;
  std::string out_path;
  std::string command;
  std::optional<std::string> json;
};

struct Sleep {
  std::chrono::duration<double> time;
};

using Step = std::variant<CallLine, Sleep>;

// Reads flags from `words` up to the command; `rest` gives the JSON text
// that follows the command (all of it), or none.
std::optional<std::string> read_flags(const std::vector<std::string>& words, std::size_t& i, CallLine& line) {
  for (; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (!a.starts_with("--")) return std::nullopt;
    if (a != "--label" && a != "--body" && a != "--header" && a != "--out") return "unknown flag " + a;
    if (i + 1 >= words.size()) return a + " needs a value";
    const std::string& v = words[++i];
    if (a == "--label") {
      line.label = v;
    } else if (a == "--body") {
      line.body_path = v;
    } else if (a == "--out") {
      line.out_path = v;
    } else {
      auto eq = v.find('=');
      if (eq == std::string::npos) return "--header needs NAME=VALUE";
      std::string name = v.substr(0, eq);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      line.headers[name] = v.substr(eq + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_line(const CallLine& line) {
  if (line.command.empty()) return "give one COMMAND";
  if (line.body_path && line.json) return "--body and JSON arguments exclude each other";
  if (line.json && !clv::ipc::Json::accept(*line.json)) return "JSON arguments do not parse: " + *line.json;
  return std::nullopt;
}

// A script line: words split at white space up to the command, then the
// rest of the line as the JSON text.
std::variant<Step, std::string> parse_script_line(const std::string& text) {
  std::size_t pos = 0;
  auto next_word = [&]() -> std::optional<std::string> {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= text.size()) return std::nullopt;
    std::size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(start, pos - start);
  };
  CallLine line;
  std::vector<std::string> flags;
  for (;;) {
    auto w = next_word();
    if (!w) return std::string("give one COMMAND");
    if (flags.empty() && *w == "sleep") {
      auto seconds = next_word();
      std::size_t used = 0;
      double s = -1;
      try {
        if (seconds) s = std::stod(*seconds, &used);
      } catch (const std::exception&) {
      }
      if (!seconds || used != seconds->size() || !(s >= 0) || next_word()) return std::string("sleep needs SECONDS");
      return Step(Sleep{std::chrono::duration<double>(s)});
    }
    if (w->starts_with("--")) {
      flags.push_back(*w);
      auto v = next_word();
      if (!v) return *w + " needs a value";
      flags.push_back(*v);
      continue;
    }
    line.command = *w;
    break;
  }
  std::size_t i = 0;
  if (auto e = read_flags(flags, i, line)) return *e;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  std::string rest = text.substr(pos);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
  if (!rest.empty()) line.json = rest;
  if (auto e = check_line(line)) return *e;
  return Step(std::move(line));
}

// Runs one call and prints its answer; the process's exit code for it.
int run_call(clv::tools::HeadlessHost& host, const CallLine& line) {
  clv::ipc::Call call;
  call.name = line.command;
  call.label = line.label;
  call.headers = line.headers;
  if (line.body_path) {
    std::vector<std::uint8_t> data;
    if (!read_file(*line.body_path, data)) return usage("cannot read " + *line.body_path);
    call.body = clv::Bytes(std::move(data));
  } else if (line.json) {
    // Parsed as the desktop parses the page's arguments (duplicates refused).
    auto args = clv::ipc::parse_args(call.name, *line.json);
    if (!args) {
      std::printf("%s\n", args.error().text.c_str());
      std::fflush(stdout);
      return kFailed;
    }
    call.body = std::move(*args);
  }

  auto result = host.invoke(std::move(call));
  if (!result) {
    std::printf("%s\n", result.error().text.c_str());
    std::fflush(stdout);
    return kFailed;
  }
  if (auto* json = std::get_if<clv::ipc::Json>(&result.value())) {
    std::printf("%s\n", json->dump(-1, ' ', false, clv::ipc::Json::error_handler_t::replace).c_str());
    std::fflush(stdout);
    return 0;
  }
  // A file-range answer is read here: the harness has no descriptor to hand on.
  auto read = clv::ipc::bytes_of(result.value());
  if (!*read) {
    std::printf("%s\n", read->error().text.c_str());
    std::fflush(stdout);
    return kFailed;
  }
  const clv::Bytes& bytes = read->value();
  if (!line.out_path.empty()) {
    std::FILE* f = std::fopen(line.out_path.c_str(), "wb");
    if (!f) return usage("cannot write " + line.out_path);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : kFailed;
  }
  std::fflush(stdout);
  return write_all(1, bytes.data(), bytes.size()) ? 0 : kFailed;
}

int run_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) return usage("cannot read " + path);
  // Every line is checked before the first call runs.
  std::vector<Step> steps;
  std::vector<std::string> labels;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') continue;
    auto step = parse_script_line(text);
    if (auto* why = std::get_if<std::string>(&step)) return usage(path + " line " + std::to_string(number) + ": " + *why);
    auto& s = std::get<Step>(step);
    if (auto* call = std::get_if<CallLine>(&s)) {
      if (std::find(labels.begin(), labels.end(), call->label) == labels.end()) labels.push_back(call->label);
    }
    steps.push_back(std::move(s));
  }
  clv::tools::HeadlessHost host(labels);
  for (const auto& step : steps) {
    if (const auto* pause = std::get_if<Sleep>(&step)) {
      auto until = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(pause->time);
      host.run_main_until_time(until);
      continue;
    }
    int rc = run_call(host, std::get<CallLine>(step));
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (!words.empty() && words[0] == "--script") {
    if (words.size() != 2) return usage("--script takes one FILE and nothing else");
    return run_script(words[1]);
  }
  CallLine line;
  std::size_t i = 0;
  if (auto e = read_flags(words, i, line)) return usage(*e);
  if (i >= words.size() || words.size() - i > 2) return usage("give one COMMAND and at most one JSON object");
  line.command = words[i];
  if (i + 1 < words.size()) line.json = words[i + 1];
  if (auto e = check_line(line)) return usage(*e);
  clv::tools::HeadlessHost host({line.label});
  return run_call(host, line);
}
