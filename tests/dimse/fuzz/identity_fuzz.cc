// libFuzzer target for the identity check of a received object, which the
// receiver and every C-GET sub-operation run on the data set a peer sent: the
// structure walk, then DCMTK's reader up to the SOP UIDs. A throw out of
// DCMTK is a finding, as is every crash and leak. The first byte picks the
// transfer syntax; the rest is the data set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "dimse/dataset.h"
#include "dimse/filemeta.h"
#include "dimse/toolkit_guard.h"
#include "fuzz_syntaxes.h"

using namespace clv::dimse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  quiet_toolkit();
  std::span<const std::uint8_t> body(data + 1, size - 1);
  const char* ts = DcmXfer(clv::fuzz::syntax(data[0])).getXferID();
  auto s = check_dataset_identity(body, ts, "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4");
  if (!s && is_toolkit_throw(s.error().text)) {
    std::fprintf(stderr, "DCMTK threw: %s\n", s.error().text.c_str());
    std::abort();
  }
  return 0;
}
