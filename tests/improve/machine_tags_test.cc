/*
 * Tests how machine tags are derived. os_tag takes the leading number of VERSION_ID from
 * os-release text. memory_bytes reads MemTotal in kB from meminfo text, and memory_tag sorts the
 * byte count into a size class. machine_tags_from gives the system tag and then the memory tag,
 * leaving out any tag the counted-key rules refuse.
 */
#include "improve/machine_tags.h"

#include <gtest/gtest.h>

namespace clv::improve {
namespace {

// 2^30 bytes.
constexpr std::uint64_t GiB = 1ull << 30;

TEST(MachineTags, OperatingSystem) {
  EXPECT_EQ(os_tag("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"),
            "os.linux-12");
  // Only the part before the dot is used, and single quotes, double quotes or none are all
  // accepted.
  EXPECT_EQ(os_tag("VERSION_ID=22.04\n"), "os.linux-22");
  EXPECT_EQ(os_tag("VERSION_ID='9'"), "os.linux-9");
  EXPECT_EQ(os_tag("NAME=Debian\nVERSION_CODENAME=trixie\n"), std::nullopt);
  // The field name must match in full, so a prefixed name is ignored.
  EXPECT_EQ(os_tag("XVERSION_ID=12\n"), std::nullopt);
  EXPECT_EQ(os_tag(""), std::nullopt);
}

TEST(MachineTags, MemoryClass) {
  struct Case {
    std::uint64_t bytes;
    const char* tag;
  } cases[] = {{8 * GiB, "ram.le8"}, {9 * GiB - 1, "ram.le8"}, {9 * GiB, "ram.16"}, {16 * GiB, "ram.16"},
               {17 * GiB, "ram.32"}, {32 * GiB, "ram.32"},     {33 * GiB, "ram.gt32"}, {1, "ram.le8"}};
  for (const auto& c : cases) EXPECT_EQ(memory_tag(c.bytes), c.tag) << c.bytes;
  // Zero bytes means the size is unknown, and gives no tag.
  EXPECT_EQ(memory_tag(0), std::nullopt);
}

TEST(MachineTags, MemInfo) {
  // The line can appear anywhere in the text, and the value is multiplied by 1024.
  EXPECT_EQ(memory_bytes("MemTotal:       16318128 kB\nMemFree:          123 kB\n"), 16318128ull * 1024);
  EXPECT_EQ(memory_bytes("Active: 1 kB\nMemTotal: 2048 kB\n"), 2048ull * 1024);
  EXPECT_EQ(memory_bytes("MemTotal: kB\n"), 0u);
  EXPECT_EQ(memory_bytes("MemTotal: 12x kB\n"), 0u);
  // A value too large for 64 bits, a missing number or trailing junk all give 0, which memory_tag
  // turns into no tag.
  EXPECT_EQ(memory_bytes("MemTotal: 99999999999999999999 kB\n"), 0u);
  EXPECT_EQ(memory_bytes("XMemTotal: 5 kB\n"), 0u);
  EXPECT_EQ(memory_bytes(""), 0u);
}

TEST(MachineTags, OnlyCountedTagsInOrder) {
  EXPECT_EQ(machine_tags_from("VERSION_ID=\"12\"", "MemTotal: 8000000 kB"),
            (std::vector<std::string>{"os.linux-12", "ram.le8"}));
  EXPECT_EQ(machine_tags_from("VERSION_ID=\"9\"", "MemTotal: 40000000 kB"),
            (std::vector<std::string>{"ram.gt32"}));  // one digit: no system tag
  EXPECT_TRUE(machine_tags_from("", "").empty());
}

}  // namespace
}  // namespace clv::improve
