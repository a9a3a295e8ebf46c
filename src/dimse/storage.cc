#include "dimse/storage.h"

#include <memory>

#include "dimse/filemeta.h"
#include "dimse/received_store.h"
#include "node/node_args.h"

namespace clv::dimse {

ReceiveBudget& receive_budget() {
  // Eight connections at the 1 GiB message limit would exhaust memory; data
  // beyond this shared budget is dropped and the object refused instead.
  static auto* budget = new ReceiveBudget(std::size_t{2} << 30);  // never destroyed
  return *budget;
}

std::string context_transfer_syntax(const Association& assoc, std::uint8_t id) {
  for (const auto& c : assoc.contexts)
    if (c.id == id) return c.transfer_syntax;
  return kImplicitLE;
}

DataPlanner store_planner(const Association& assoc) {
  return [&assoc](const CommandSet& cmd, std::uint8_t context_id) {
    DataPlan plan;
    if (cmd.command_field != 0x0001 || !node::is_valid_uid(cmd.affected_sop_instance)) {
      plan.keep = false;
      return plan;
    }
    auto head = file_meta_header(cmd.affected_sop_class, cmd.affected_sop_instance,
                                 context_transfer_syntax(assoc, context_id));
    if (!head) {
      plan.keep = false;
      return plan;
    }
    std::uint64_t room = ReceivedStore::get().room_for(cmd.affected_sop_instance);
    if (room <= head->size()) {
      plan.keep = false;
      return plan;
    }
    plan.keep_limit = static_cast<std::size_t>(std::min<std::uint64_t>(room - head->size(), kMaxDataBytes));
    plan.prefix = std::move(*head);
    return plan;
  };
}

StoreOutcome store_request(const Association& assoc, DimseMessage& msg) {
  const auto& cmd = msg.command;
  if (!node::is_valid_uid(cmd.affected_sop_instance)) return {0xC000, false};
  std::string ts = context_transfer_syntax(assoc, msg.context_id);
  if (msg.data_offset == 0 && msg.data_kept) return {0xC000, false};  // no header could be built
  if (!msg.data_kept) {
    // Dropped while it arrived: either no header could be built or there was no room.
    if (!file_meta_header(cmd.affected_sop_class, cmd.affected_sop_instance, ts)) return {0xC000, false};
    return {0xA700, false};
  }
  if (!check_dataset_identity(msg.data_set(), ts, cmd.affected_sop_class, cmd.affected_sop_instance))
    return {0xC000, false};
  auto file = std::make_shared<const ByteVec>(std::move(msg.data));
  Bytes bytes(file, 0, file->size());
  switch (ReceivedStore::get().put(cmd.affected_sop_instance, std::move(bytes))) {
    case PutResult::NoRoom:
      return {0xA700, false};
    case PutResult::StoredPushed:
      return {0x0000, true};
    case PutResult::StoredRequested:
      return {0x0000, false};
  }
  return {0xC000, false};
}

ByteVec store_response(const CommandSet& rq, std::uint16_t status) {
  return build_command({uid_el(0x0002, rq.affected_sop_class), u16_el(0x0100, 0x8001),
                        u16_el(0x0120, rq.message_id), u16_el(0x0800, 0x0101), u16_el(0x0900, status),
                        uid_el(0x1000, rq.affected_sop_instance)});
}

}  // namespace clv::dimse
