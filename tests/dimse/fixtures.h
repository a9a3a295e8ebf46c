// The studies the query and retrieval tests load into their peers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "peers.h"

namespace clv::test {

struct Loaded {
  std::vector<std::filesystem::path> files;
  std::vector<FileSpec> specs;
  std::map<std::string, std::vector<std::uint8_t>> bytes;  // by SOP Instance UID
};

// Two studies of patient 000012345: study A (2024, series 10 with one image and
// series 2 with instances 2 and 1) and study B (2023, one image).
inline Loaded make_studies(const std::filesystem::path& dir) {
  Loaded out;
  auto add = [&](const std::string& study, const std::string& date, const std::string& desc,
                 const std::string& series, const std::string& series_no, const std::string& sop,
                 const std::string& inst) {
    FileSpec f;
    f.study_uid = uid_for(study);
    f.series_uid = uid_for(series);
    f.sop_uid = uid_for(sop);
    f.study_date = date;
    f.description = desc;
    f.accession = study == "A" ? "ACC1" : "ACC2";
    f.series_number = series_no;
    f.instance_number = inst;
    auto path = dir / (sop + ".dcm");
    out.bytes[f.sop_uid] = write_dicom(path, f);
    out.files.push_back(path);
    out.specs.push_back(f);
  };
  add("A", "20240102", "CHEST", "A-s10", "10", "A-s10-i1", "1");
  add("A", "20240102", "CHEST", "A-s2", "2", "A-s2-i2", "2");
  add("A", "20240102", "CHEST", "A-s2", "2", "A-s2-i1", "1");
  add("B", "20230505", "HEAD", "B-s1", "1", "B-s1-i1", "1");
  return out;
}

}  // namespace clv::test
