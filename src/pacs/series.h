// The series list from the gateway's stored query "SelectSeriesImage19a.sql":
// bare rows without a fixed column order, so the series and instance columns
// are found by what their fields look like and how they vary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "pacs/gateway.h"
#include "pacs/records.h"
#include "runtime/task.h"

namespace clv::pacs {

std::string series_form(std::string_view study_uid);

bool is_instance_uid_candidate(std::string_view study_uid, std::string_view value);
// A UID the DICOM standard defines (SOP classes, transfer syntaxes): under
// "1.2.840.10008." with every later component shorter than 6 characters.
bool is_dicom_defined_uid(std::string_view value);
std::size_t count_distinct_in_column(const std::vector<TextRow>& rows, std::size_t column);
SeriesList series_from_rows(const std::vector<TextRow>& rows, std::string_view study_uid);

rt::Task<Result<SeriesList>> gateway_series(std::string gateway, std::string study_uid);

}  // namespace clv::pacs
