/*
 * Entry points the dispatcher runs for echo, single-image retrieval and sending a file. Each one
 * validates its arguments and the node, checks that DCMTK's dictionary is loaded, and then moves
 * the blocking DICOM work onto a worker with rt::blocking. The worker's result becomes the answer
 * or the error, and echo and send answer with JSON null.
 */
#include "dimse/commands.h"

#include "dimse/client.h"
#include "dimse/dataset.h"
#include "ipc/args.h"
#include "windows/window_sets.h"
#include "node/node_args.h"
#include "runtime/runtime.h"

namespace clv::dimse {

namespace {

ipc::Answer null_answer() { return ipc::Answer(ipc::Json(nullptr)); }

Result<node::ValidNode> node_of(const ipc::Call& call) {
  auto args = node::read_node_arg(call);
  if (!args) return args.error();
  return node::validate_node(std::move(*args));
}

}  // namespace

rt::Task<app::CommandResult> dimse_echo(ipc::Call call) {
  auto node = node_of(call);
  if (!node) co_return node.error();
  if (auto d = check_dictionary(); !d) co_return d.error();
  // The validated node is moved into the worker's closure, so nothing borrowed from the call has
  // to survive the suspension.
  Status s = co_await rt::blocking([n = std::move(*node)] { return echo_node(n); });
  if (!s) co_return s.error();
  co_return null_answer();
}

rt::Task<app::CommandResult> dimse_image(ipc::Call call) {
  auto label = ipc::calling_window_label(call);
  if (!label) co_return label.error();
  auto args = node::read_node_arg(call);
  if (!args) co_return args.error();
  auto study = ipc::arg_text(call, "studyUid");
  if (!study) co_return study.error();
  auto series = ipc::arg_text(call, "seriesUid");
  if (!series) co_return series.error();
  auto sop = ipc::arg_text(call, "sopUid");
  if (!sop) co_return sop.error();
  auto node = node::validate_node(std::move(*args));
  if (!node) co_return node.error();
  // All three UIDs are checked before the dictionary check and before any connection is opened.
  // The first invalid one is the one reported.
  for (const auto* uid : {&*study, &*series, &*sop})
    if (!node::is_valid_uid(*uid)) co_return fail(node::bad_uid_text(*uid));
  if (auto d = check_dictionary(); !d) co_return d.error();
  RetrieveRequest rq;
  rq.host = call.host;
  rq.node = std::move(*node);
  rq.study_uid = std::move(*study);
  rq.series_uid = std::move(*series);
  rq.sop_uid = std::move(*sop);
  rq.label = *label;
  // The window label also gives the patient number of its window set, which travels with the
  // request.
  rq.set = windows::patient_number(*label);
  auto bytes = co_await rt::blocking([rq = std::move(rq)] { return retrieve_image(rq); });
  if (!bytes) co_return bytes.error();
  co_return ipc::Answer(std::move(*bytes));
}

rt::Task<app::CommandResult> dimse_send(ipc::Call call) {
  const auto* body = std::get_if<Bytes>(&call.body);
  if (!body) co_return fail("ไม่มีไฟล์ที่จะส่ง");
  auto h = call.headers.find("node");
  bool visible = h != call.headers.end();
  // The node header must be printable ASCII or a tab. Any other byte, or a missing header, is
  // treated as no node given.
  if (visible)
    for (unsigned char c : h->second)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) visible = false;
  if (!visible) co_return fail("ไม่ได้ระบุ PACS");
  auto args = node::parse_node_json(h->second);
  if (!args) co_return args.error();
  auto node = node::validate_node(std::move(*args));
  if (!node) co_return node.error();
  if (auto d = check_dictionary(); !d) co_return d.error();
  // The body stays shared, not copied: nothing writes to it.
  Status s = co_await rt::blocking([n = std::move(*node), file = *body] { return store_file_to_node(n, file); });
  if (!s) co_return s.error();
  co_return null_answer();
}

}  // namespace clv::dimse
