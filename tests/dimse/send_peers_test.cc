// Sending to DCMTK's storescp and to Orthanc (in a private network
// namespace): a file whose deflated data set has odd length, and a JPEG file
// to a node that takes no JPEG.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <thread>

#include "client_support.h"
#include "dimse/dataset.h"

using namespace clv;
using namespace clv::test;
using namespace std::chrono_literals;

namespace {

// The UID of Deflated Explicit VR Little Endian.
constexpr char kDeflatedLE[] = "1.2.840.10008.1.2.1.99";

// Raw deflate: the negative window bits leave out the zlib header and trailer; the output is sized
// with deflateBound so one Z_FINISH call can finish the stream.
std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> in) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A Part 10 file in deflated explicit VR little endian whose deflated data
// set has odd length, as encoders that do not pad it write; `plain` is the
// data set before deflating.
std::vector<std::uint8_t> odd_deflated_file(const std::filesystem::path& dir, FileSpec spec,
                                            std::vector<std::uint8_t>& plain) {
  // Each attempt changes the description, so the data set and its deflated size change; it loops
  // until the deflated length is odd, and `plain` holds the data set of the attempt that was kept.
  for (int attempt = 0;; ++attempt) {
    spec.description = "DEFLATED " + std::to_string(attempt);
    plain = data_set_of(write_dicom(dir / "plain.dcm", spec));
    auto deflated = deflate_raw(plain);
    // Wraps the deflated bytes in a file meta group that names the deflated syntax.
    if (deflated.size() % 2) return *build_file_meta(spec.sop_class, spec.sop_uid, kDeflatedLE, deflated);
  }
}

// The file goes as the call's body and the node as JSON in the "node" header; the call's JSON
// arguments are empty.
Result<ipc::Answer> send(TestHost& host, const std::vector<std::uint8_t>& file, const Json& node) {
  ipc::Call call = make_call("dimse_send", Json());
  call.body = Bytes(file);
  call.headers["node"] = node.dump();
  return host.invoke(std::move(call));
}

// The data set of the one file storescp wrote into `out`, as explicit VR
// little endian.
std::vector<std::uint8_t> stored_data_set(const std::filesystem::path& out) {
  // Polls for up to 250 × 20 ms = 5 s, skipping files that do not load yet; it returns an empty
  // vector if none loads in time, so the comparison then fails.
  for (int i = 0; i < 250; ++i) {
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      DcmFileFormat ff;
      if (ff.loadFile(e.path().c_str()).bad()) continue;
      return *encode_dataset(*ff.getDataset(), EXS_LittleEndianExplicit);
    }
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

std::string http_get(std::uint16_t port, const std::string& path, const std::filesystem::path& to) {
  // With -f, curl exits non-zero on an HTTP error, and the function then returns an empty string.
  if (run({"curl", "-sf", "-o", to.string(), fmt::format("http://127.0.0.1:{}{}", port, path)}) != 0) return {};
  std::ifstream in(to);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(SendToPeers, AnOddLengthDeflatedDataSetIsStoredByStorescpAndOrthanc) {
  if (!enter_private_network()) GTEST_SKIP() << "no private network namespace here";
  TempDir dir;
  TestHost host({"main"});
  FileSpec spec;
  spec.study_uid = uid_for("deflated");
  spec.series_uid = uid_for("deflated-s");
  spec.sop_uid = uid_for("deflated-i");
  std::vector<std::uint8_t> plain;
  auto file = odd_deflated_file(dir.path, spec, plain);

  auto out = dir.path / "storescp";
  std::filesystem::create_directories(out);
  std::uint16_t port = free_port();
  // +xd makes storescp prefer deflated explicit VR little endian, so that syntax is on offer for
  // the file.
  Process scp({"storescp", "+xd", "-od", out.string(), "-aet", "STORESCP", std::to_string(port)},
              dir.path / "storescp.log");
  ASSERT_TRUE(wait_for_port(port));
  auto r = send(host, file, node_json(port, "STORESCP"));
  ASSERT_TRUE(r.ok()) << "storescp: " << text_of(r);
  EXPECT_EQ(stored_data_set(out), plain) << "storescp holds the object as it was";

  Orthanc orthanc(dir.path, 1);
  ASSERT_TRUE(wait_for_port(orthanc.dicom_port, 20000));
  r = send(host, file, node_json(orthanc.dicom_port, "ORTHANC"));
  ASSERT_TRUE(r.ok()) << "Orthanc: " << text_of(r);
  auto listed = http_get(orthanc.http_port, "/instances", dir.path / "list.json");
  // Parsing without exceptions: text that is not JSON gives a discarded value, which fails the
  // array check with the listing shown.
  auto ids = Json::parse(listed, nullptr, false);
  ASSERT_TRUE(ids.is_array() && ids.size() == 1) << listed;
  auto fetched = dir.path / "fetched.dcm";
  ASSERT_FALSE(http_get(orthanc.http_port, "/instances/" + ids[0].get<std::string>() + "/file", fetched).empty());
  DcmFileFormat ff;
  ASSERT_TRUE(ff.loadFile(fetched.c_str()).good());
  // Orthanc's copy, encoded again as explicit VR little endian, must equal the data set before
  // deflating.
  EXPECT_EQ(*encode_dataset(*ff.getDataset(), EXS_LittleEndianExplicit), plain) << "Orthanc holds it as it was";
}

TEST(SendToPeers, ANodeWithoutJpegIsSaidNotToTakeTheImage) {
  TempDir dir;
  TestHost host({"main"});
  FileSpec spec;
  spec.study_uid = uid_for("jpeg");
  spec.series_uid = uid_for("jpeg-s");
  spec.sop_uid = uid_for("jpeg-i");
  write_dicom(dir.path / "plain.dcm", spec);
  ASSERT_EQ(run({"dcmcjpeg", "+e1", (dir.path / "plain.dcm").string(), (dir.path / "jpeg.dcm").string()}), 0);
  auto out = dir.path / "storescp";
  std::filesystem::create_directories(out);
  std::uint16_t port = free_port();
  // storescp takes uncompressed objects only.
  Process scp({"storescp", "-od", out.string(), "-aet", "STORESCP", std::to_string(port)}, dir.path / "storescp.log");
  ASSERT_TRUE(wait_for_port(port));
  // With only uncompressed syntaxes on offer, sending must fail with the message that the node
  // does not take this kind of image or compression.
  EXPECT_EQ(text_of(send(host, read_bytes(dir.path / "jpeg.dcm"), node_json(port, "STORESCP"))),
            "PACS ไม่รับภาพชนิดนี้ (หรือแบบบีบอัดนี้)");
}
