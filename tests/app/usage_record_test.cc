#include "app/usage_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "improve/record.h"

namespace clv::app {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One start of the program's usage record, in a child: the store is published once per process.
bool start_in_child(const fs::path& dir) {
  pid_t child = fork();
  if (child == 0) _exit(start_usage_record(dir, "1.4.5") ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(UsageRecord, UncleanIsCountedOnlyAfterARunThatDidNotEndWithConsent) {
  char tmpl[] = "/tmp/clv-usage-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::path file = dir / "improve.json";

  ASSERT_TRUE(start_in_child(dir));  // first start: created, running, nothing counted
  auto r = improve::read_record(read(file));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->running);
  EXPECT_TRUE(r->months.empty());

  ASSERT_TRUE(start_in_child(dir));  // the last run never ended, but no consent: nothing counted
  r = improve::read_record(read(file));
  EXPECT_TRUE(r->running);
  EXPECT_TRUE(r->months.empty());

  r->told = improve::Told{"1", "2026-03-01", 20513};
  std::ofstream(file) << improve::write_record(*r);
  ASSERT_TRUE(start_in_child(dir));
  r = improve::read_record(read(file));
  ASSERT_EQ(r->months.size(), 1u);
  EXPECT_EQ(r->months.begin()->second.counts, (improve::CountMap{{"unclean", 1}}));

  const std::string damaged = "{\"running\":1}";
  std::ofstream(file) << damaged;
  ASSERT_TRUE(start_in_child(dir));
  EXPECT_EQ(read(file), damaged);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace clv::app
