/*
 * Handles the receiving side of one C-STORE request. When the command arrives, store_planner
 * decides whether its data set is kept and puts it behind a file meta header. store_request then
 * reads that decision back through data_kept and data_offset, checks the data set and files it in
 * ReceivedStore. store_response builds the reply. The planner and store_request get the transfer
 * syntax the same way, through context_transfer_syntax.
 */
#include "dimse/storage.h"

#include <memory>

#include "base/buffers.h"
#include "dimse/filemeta.h"
#include "dimse/received_store.h"
#include "node/node_args.h"

namespace clv::dimse {

// The budget is built once, on the first call from any thread; 2 << 30 is 2 GiB shared by all
// associations.
ReceiveBudget& receive_budget() {
  // Eight connections at the 1 GiB message limit would exhaust memory; data
  // beyond this shared budget is dropped and the object refused instead.
  static auto* budget = new ReceiveBudget(std::size_t{2} << 30);  // never destroyed
  return *budget;
}

// Looks for the context ID among the association's accepted contexts. An ID that is not found
// gives Implicit VR Little Endian rather than an error.
std::string context_transfer_syntax(const Association& assoc, std::uint8_t id) {
  for (const auto& c : assoc.contexts)
    if (c.id == id) return c.transfer_syntax;
  return kImplicitLE;
}

// The lambda keeps a reference to assoc, so the association must outlive the planner. Each refusal
// returns a plan with keep set to false and nothing else filled in.
DataPlanner store_planner(const Association& assoc) {
  return [&assoc](const CommandSet& cmd, std::uint8_t context_id) {
    DataPlan plan;
    if (cmd.command_field != field::kCStoreRq || !node::is_valid_uid(cmd.affected_sop_instance)) {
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
    // Whatever room the store has beyond the header is the data limit, capped at kMaxDataBytes.
    // For example, room 10,000 with a 200-byte header allows 9,800 bytes. Room equal to the header
    // size is refused at the check above, since it would leave no byte for data.
    plan.keep_limit = static_cast<std::size_t>(std::min<std::uint64_t>(room - head->size(), kMaxDataBytes));
    plan.prefix = std::move(*head);
    return plan;
  };
}

StoreOutcome store_request(const Association& assoc, DimseMessage& msg) {
  const auto& cmd = msg.command;
  if (!node::is_valid_uid(cmd.affected_sop_instance)) return {status::kCannotUnderstand, false};
  std::string ts = context_transfer_syntax(assoc, msg.context_id);
  if (msg.data_offset == 0 && msg.data_kept) return {status::kCannotUnderstand, false};  // no header could be built
  // The planner records only keep, so the header is built again to tell its two reasons apart: an
  // unbuildable header means cannot-understand, and otherwise the store had no room.
  if (!msg.data_kept) {
    // Dropped while it arrived: either no header could be built or there was no room.
    if (!file_meta_header(cmd.affected_sop_class, cmd.affected_sop_instance, ts))
      return {status::kCannotUnderstand, false};
    return {status::kOutOfResources, false};
  }
  // The data set must name the same SOP class and instance as the command, read in the context's
  // transfer syntax.
  if (!check_dataset_identity(msg.data_set(), ts, cmd.affected_sop_class, cmd.affected_sop_instance))
    return {status::kCannotUnderstand, false};
  // msg.data is moved into a shared buffer here, so it must not be read afterwards.
  switch (ReceivedStore::get().put(cmd.affected_sop_instance, base::share_buffer(std::move(msg.data)))) {
    case PutResult::NoRoom:
      return {status::kOutOfResources, false};
    case PutResult::StoredPushed:
      return {status::kSuccess, true};
    case PutResult::StoredRequested:
      return {status::kSuccess, false};
  }
  // Reached only for a PutResult value the switch does not list.
  return {status::kCannotUnderstand, false};
}

// The reply carries no data set; it echoes the request's message ID and affected SOP class and
// instance.
ByteVec store_response(const CommandSet& rq, std::uint16_t status) {
  return build_command({uid_el(command::kAffectedSopClassUid, rq.affected_sop_class),
                        u16_el(command::kCommandField, field::kCStoreRsp),
                        u16_el(command::kMessageIdBeingRespondedTo, rq.message_id),
                        u16_el(command::kCommandDataSetType, command::kNoDataSet), u16_el(command::kStatus, status),
                        uid_el(command::kAffectedSopInstanceUid, rq.affected_sop_instance)});
}

}  // namespace clv::dimse
