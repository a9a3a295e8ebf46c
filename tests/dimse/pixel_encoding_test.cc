// A received data set is kept only when its Pixel Data is encoded as the
// transfer syntax of its context says: every file of compressed_fixtures.py
// (DCMTK and GDCM encoders) and a native one, checked under every family.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client_support.h"
#include "dimse/filemeta.h"

using namespace clv;
using namespace clv::test;

TEST(PixelEncoding, ADataSetIsTakenOnlyUnderASyntaxOfItsOwnFamily) {
  TempDir dir;
  ASSERT_EQ(run({"/usr/bin/python3", COMPRESSED_FIXTURES, (dir.path / "files").string()}, dir.path / "fixtures.txt"),
            0);
  std::vector<std::filesystem::path> files;
  std::ifstream listed(dir.path / "fixtures.txt");
  for (std::string line; std::getline(listed, line);)
    if (line.rfind("1.2.840.10008.", 0) == 0) files.push_back(line.substr(line.rfind(' ') + 1));
  ASSERT_EQ(files.size(), 5u);
  FileSpec native;
  native.study_uid = uid_for("pe");
  native.series_uid = uid_for("pe-s");
  native.sop_uid = uid_for("pe-i");
  write_dicom(dir.path / "native.dcm", native);
  files.push_back(dir.path / "native.dcm");

  const std::vector<std::string> syntaxes = {
      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51",  "1.2.840.10008.1.2.4.70",
      "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.90",  "1.2.840.10008.1.2.5",
      "1.2.840.10008.1.2.4.100"};
  // The syntaxes of one family share a decoder: JPEG Baseline under JPEG Extended is no contradiction.
  auto family = [](const std::string& ts) -> std::string {
    if (ts == "1.2.840.10008.1.2.4.51") return "1.2.840.10008.1.2.4.50";
    if (ts == "1.2.840.10008.1.2.4.57") return "1.2.840.10008.1.2.4.70";
    return ts;
  };
  std::ostringstream wrong;
  for (const auto& path : files) {
    auto bytes = read_bytes(path);
    auto meta = read_file_meta(bytes, *find_meta_group_end(bytes));
    ASSERT_TRUE(meta.ok()) << path;
    auto data = data_set_of(bytes);
    for (const auto& ts : syntaxes) {
      bool taken = check_dataset_identity(data, ts, meta->sop_class, meta->sop_instance).ok();
      if (taken != (family(ts) == family(meta->transfer_syntax)))
        wrong << path.filename().string() << " (" << meta->transfer_syntax << ") under " << ts << ": "
              << (taken ? "taken" : "refused") << "\n";
    }
  }
  EXPECT_EQ(wrong.str(), "");
}
