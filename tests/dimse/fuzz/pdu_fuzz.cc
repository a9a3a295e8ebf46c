// libFuzzer target for everything that parses network input: the PDU
// decoders, the command-set reader and message assembly from PDVs. The first
// byte picks the parser; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dimse/message.h"
#include "dimse/pdu.h"

using namespace clv::dimse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::span<const std::uint8_t> body(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      (void)parse_associate_rq(body);
      break;
    case 1:
      (void)parse_associate_ac(body);
      break;
    case 2:
      (void)parse_associate_rj(body);
      (void)parse_abort(body);
      break;
    case 3:
      (void)read_command_set(body);
      break;
    default: {
      // P-DATA-TF bodies fed through one assembler, as a receiver would.
      auto buf = std::make_shared<const ByteVec>(body.begin(), body.end());
      auto pdvs = parse_pdata(buf, 0, buf->size());
      if (!pdvs) break;
      DataPlanner planner = [](const CommandSet&, std::uint8_t) {
        DataPlan p;
        p.prefix.assign(16, 0);
        p.keep_limit = 4096;
        return p;
      };
      ReceiveBudget budget(1 << 16);
      MessageAssembler assembler([](std::uint8_t id) { return id % 2 == 1; }, planner, &budget);
      for (const auto& pdv : *pdvs) {
        auto step = assembler.feed(pdv);
        if (std::holds_alternative<ReceiveFailure>(step)) break;
      }
      break;
    }
  }
  return 0;
}
