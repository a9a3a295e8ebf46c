// Study and series queries by C-FIND, answered in the gateway's record shapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dimse/client.h"
#include "app/commands.h"
#include "pacs/records.h"

namespace clv::dimse {

// Signed decimal, else the largest value (such entries sort last).
std::int64_t order_number(std::string_view text);
// The STUDY query's keys for one form of the HN (its PatientID read back).
std::vector<QueryKey> study_keys(const std::string& hn);
std::optional<pacs::StudyRecord> study_from_answer(const FindAnswer& answer);
std::optional<pacs::StudyRecord> study_from_dataset(DcmDataset& answer);
Result<std::vector<pacs::StudyRecord>> query_studies(const node::ValidNode& node, const std::string& hn9,
                                                     const std::string& unpadded);
Result<pacs::SeriesList> query_series(const node::ValidNode& node, const std::string& study_uid);

rt::Task<app::CommandResult> dimse_studies(ipc::Call call);
rt::Task<app::CommandResult> dimse_series(ipc::Call call);

}  // namespace clv::dimse
