// The study and series records that both PACS paths answer with, their JSON
// forms, the hospital-number rule and the study order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"
#include "ipc/result.h"

namespace clv::pacs {

struct StudyRecord {
  std::string studyUid;
  std::string date;
  std::string time;
  std::string modality;
  std::string description;
  std::string accession;
  std::string patientName;
  std::string patientSex;
  std::string patientAge;
};

struct SeriesEntry {
  std::string seriesUid;
  std::vector<std::string> sops;
};

struct SeriesList {
  std::string date;
  std::vector<SeriesEntry> series;
};

// 1 to 9 ASCII digits after trimming, padded to 9 with leading zeros; or
// "HN ต้องเป็นตัวเลข ไม่เกิน 9 หลัก".
Result<std::string> normalize_hn(std::string_view hn);

// Newest first: date, then time, both compared bytewise, greater first;
// stable for equal keys.
void sort_studies(std::vector<StudyRecord>& studies);
// Drops every record whose studyUid equals that of the record kept before it.
void drop_adjacent_repeats(std::vector<StudyRecord>& studies);

// Compact JSON text, members in record order.
std::string write_studies_json(std::vector<StudyRecord> studies);
std::string write_series_json(SeriesList list);
// The same content as JSON values, for a command's answer.
ipc::Json studies_json(std::vector<StudyRecord> studies);
ipc::Json series_json(SeriesList list);

}  // namespace clv::pacs
