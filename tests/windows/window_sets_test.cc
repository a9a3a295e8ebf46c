/*
 * Tests how a window label maps to its set number and how a set number maps back to its two
 * labels.
 */
#include "windows/window_sets.h"

#include <gtest/gtest.h>

namespace clv::windows {
namespace {

// Only "p" with a decimal number that fits in 32 bits counts, allowing one leading "+" and an
// optional "-second"; any other label gives 0, the set of "main".
TEST(WindowSets, PatientNumberOfEachLabel) {
  struct Case {
    const char* label;
    std::uint32_t set;
  } cases[] = {{"main", 0},      {"second", 0},  {"p1", 1},          {"p1-second", 1},       {"p12", 12},
               {"p+3", 3},       {"p++3", 0},    {"p-1", 0},         {"p", 0},               {"p4294967295", 4294967295u},
               {"p4294967296", 0}, {"px", 0},    {"p2-secondx", 0},  {"P1", 0}};
  for (const auto& c : cases) EXPECT_EQ(patient_number(c.label), c.set) << c.label;
}

TEST(WindowSets, LabelsOfASet) {
  EXPECT_EQ(window_labels(0), (std::pair<std::string, std::string>{"main", "second"}));
  EXPECT_EQ(window_labels(2), (std::pair<std::string, std::string>{"p2", "p2-second"}));
}

}  // namespace
}  // namespace clv::windows
