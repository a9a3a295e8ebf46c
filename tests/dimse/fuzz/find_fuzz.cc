// libFuzzer target for a C-FIND answer as the client reads it: the structure
// walk, DCMTK's reader, the character-set conversion and the texts of the
// keys of every query level. A throw out of DCMTK is a finding, as is every
// crash and leak. The first byte picks the transfer syntax; the rest is the
// answer's data set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "dimse/dataset.h"
#include "dimse/find_answers.h"
#include "dimse/toolkit_guard.h"
#include "fuzz_syntaxes.h"

using namespace clv::dimse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  quiet_toolkit();
  static const std::vector<QueryKey> keys = {
      {0x0010, 0x0020, "LO", "000012345", true}, {0x0020, 0x000D, "UI", ""}, {0x0008, 0x0020, "DA", ""},
      {0x0008, 0x0030, "TM", ""}, {0x0008, 0x1030, "LO", ""}, {0x0008, 0x0061, "CS", ""},
      {0x0008, 0x0050, "SH", ""}, {0x0010, 0x0010, "PN", ""}, {0x0010, 0x0040, "CS", ""},
      {0x0010, 0x1010, "AS", ""}, {0x0020, 0x000E, "UI", ""}, {0x0020, 0x0011, "IS", ""},
      {0x0008, 0x0018, "UI", ""}, {0x0020, 0x0013, "IS", ""}, {0x0008, 0x0016, "UI", ""}};
  std::span<const std::uint8_t> body(data + 1, size - 1);
  auto a = read_find_answer(body, clv::fuzz::syntax(data[0]), keys);
  if (!a && is_toolkit_throw(a.error().text)) {
    std::fprintf(stderr, "DCMTK threw: %s\n", a.error().text.c_str());
    std::abort();
  }
  return 0;
}
