// What a gateway answer may cost the program: the peak resident size of the
// real program (calvora-invoke) against the stand-in gateway, beyond its size
// with nothing to do, held to the bytes the answer may take.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fake_gateway.h"
#include "pacs/gateway.h"

using clv::pacs::testing::FakeGateway;
using json = nlohmann::json;

namespace {

constexpr long kMiBInKiB = 1024;

struct Run {
  int status = -1;
  std::string out;
  long peak_kib = 0;
};

// One call of the program; its answer (stdout) and its peak resident size.
Run run_invoke(const std::string& command, const json& args) {
  auto out_path = std::filesystem::temp_directory_path() / ("answer-bounds-" + std::to_string(::getpid()));
  std::string args_text = args.dump(), out_text = out_path.string();
  std::vector<std::string> argv = {CALVORA_INVOKE, "--out", "/dev/null", command, args_text};
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Run r;
  if (posix_spawn(&pid, raw[0], &fa, nullptr, raw.data(), environ) == 0) {
    int st = 0;
    rusage usage{};
    ::wait4(pid, &st, 0, &usage);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.peak_kib = usage.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  r.out = text.str();
  std::filesystem::remove(out_path);
  return r;
}

}  // namespace

TEST(GatewayAnswerBounds, OversizedAndFieldFloodAnswersStayWithinTheirLimits) {
  FakeGateway g;
  const long floor = run_invoke("take_opened", json::object()).peak_kib;
  const json image = {{"gateway", g.host()},
                      {"studyUid", "1.2.826.0.1.3680043.9.7433.1.1"},
                      {"seriesUid", "1.2.826.0.1.3680043.9.7433.2.11"},
                      {"sopUid", "1.2.826.0.1.3680043.9.7433.3.111"},
                      {"date", "20240105"}};
  const json series = {{"gateway", g.host()}, {"studyUid", "1.2.826.0.1.3680043.9.7433.1.1"}};
  const long image_limit = clv::pacs::kImageLimit / 1024, series_limit = clv::pacs::kSeriesLimit / 1024;
  struct Case {
    std::string name, command;
    json args, fault;
    long bound_kib;  // beyond the idle program
  };
  const std::vector<Case> cases = {
      // Read to the limit and one byte more, in one buffer grown in place.
      {"an image answer without end", "pacs_image", image, {{"kind", "endless"}}, image_limit + 32 * kMiBInKiB},
      // 60 MB of empty fields: within the size limit, refused for the tables
      // they would take (16 bytes a field), which may not pass the limit.
      {"a series answer of 30 million empty fields", "pacs_series", series,
       {{"kind", "fields"}, {"bytes", 60'000'000}, {"perRow", 1}}, 2 * series_limit + 32 * kMiBInKiB},
      {"the same in rows of 20", "pacs_series", series,
       {{"kind", "fields"}, {"bytes", 60'000'000}, {"perRow", 20}}, 2 * series_limit + 32 * kMiBInKiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g.faults(json::array({c.fault}));
    auto r = run_invoke(c.command, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ข้อมูลจาก PACS ใหญ่เกินไป\n");
    EXPECT_LT(r.peak_kib - floor, c.bound_kib) << "peak " << r.peak_kib << " KiB, idle " << floor << " KiB";
  }
}
