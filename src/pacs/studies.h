// The study list from the gateway's stored query "SelectStudy26.sql": bare
// rows of text fields, read by fixed columns and by what fields look like.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "pacs/gateway.h"
#include "pacs/records.h"
#include "runtime/task.h"

namespace clv::pacs {

// The form that asks for the studies of a 9-digit hospital number.
std::string studies_form(std::string_view hn9);

// A UID with at least 5 components that is not one the DICOM standard defines.
bool is_study_uid_candidate(std::string_view value);
std::optional<StudyRecord> study_from_row(const TextRow& row);
// Records of the rows in row order, sorted newest first, adjacent repeats dropped.
std::vector<StudyRecord> studies_from_rows(const std::vector<TextRow>& rows);

rt::Task<Result<std::vector<StudyRecord>>> gateway_studies(std::string gateway, std::string hn);

}  // namespace clv::pacs
