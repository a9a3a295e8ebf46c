#include "scan/scan_commands.h"

#include "ipc/args.h"
#include "runtime/runtime.h"
#include "scan/scan.h"

namespace clv::scan {

rt::Task<app::CommandResult> find_dicom_files(ipc::Call call) {
  auto paths = ipc::arg_texts(call, "paths");
  if (!paths) co_return paths.error();
  auto job = rt::blocking([p = std::move(*paths)] { return scan_paths(p); });
  ScanResult found = co_await job;
  ipc::Json answer = ipc::Json::object();
  answer["files"] = std::move(found.files);
  answer["archives"] = std::move(found.archives);
  answer["truncated"] = found.truncated;
  // Only when there are any, so the answer stays as it was for every other scan.
  if (found.skipped_names > 0) answer[std::string(kSkippedNamesKey)] = found.skipped_names;
  if (found.other_files) answer[std::string(kOtherFilesKey)] = *found.other_files;
  co_return ipc::Answer(std::move(answer));
}

}  // namespace clv::scan
