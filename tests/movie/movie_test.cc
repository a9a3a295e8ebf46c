// Movies made through the commands, read back by ffprobe: frame count, size,
// duration and where the key frames are.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "invoke/headless_host.h"
#include "movie/mp4_encoder.h"

namespace clv {
namespace {

using ipc::Json;

// Builds a dispatcher call for the named command; the window label defaults to "main", so any
// movie command given no label acts on that window's movie.
ipc::Call call(std::string name, Json args = Json::object(), std::string label = "main") {
  ipc::Call c;
  c.name = std::move(name);
  c.label = std::move(label);
  c.body = std::move(args);
  return c;
}

ipc::Call frame(int w, int h, int shade, std::string label = "main") {
  ipc::Call c;
  c.name = "movie_frame";
  c.label = std::move(label);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    // Each pixel's grey value is (shade × 37 + pixel index) mod 256, so consecutive frames differ:
    // pixel 0 is 0 in frame 0 and 37 in frame 1, and pixel 300 of frame 0 is 44.
    rgba[i] = rgba[i + 1] = rgba[i + 2] = static_cast<std::uint8_t>((shade * 37 + i / 4) & 0xFF);
    rgba[i + 3] = 255;
  }
  c.body = Bytes(std::move(rgba));
  return c;
}

// Returns "(answered)" on success instead of reading an error that is not there, so a comparison
// with the expected refusal fails readably.
std::string failure(tools::HeadlessHost& host, ipc::Call c) {
  auto r = host.invoke(std::move(c));
  return r ? "(answered)" : r.error().text;
}

// ffprobe's view of the movie's video stream and its frames' key flags.
Json probe(const Bytes& mp4) {
  // Each test runs in its own process, side by side: every movie gets a file of its own.
  std::string path = ::testing::TempDir() + "/movie-test-XXXXXX";
  // mkstemp fills in the X's in place and creates the file; only the unique name is kept, and on
  // failure the empty Json makes the later lookups fail the test.
  int fd = mkstemp(path.data());
  if (fd < 0) return Json();
  close(fd);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(mp4.data()), mp4.size());
  // -count_frames makes ffprobe decode the stream so nb_read_frames is filled, and the frame entry
  // gives one key_frame flag per decoded frame; the path is single-quoted for the shell.
  std::string cmd = "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                    "stream=codec_name,profile,width,height,nb_read_frames,duration:frame=key_frame "
                    "-of json '" + path + "'";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  std::remove(path.c_str());
  return Json::parse(out);
}

Bytes make_movie(tools::HeadlessHost& host, int w, int h, double fps, int frames) {
  // Start, one frame per index with its own shade, then finish; any failed step is reported, and
  // bytes come back only from a successful finish, else empty.
  auto started = host.invoke(call("movie_start", {{"width", w}, {"height", h}, {"fps", fps}}));
  EXPECT_TRUE(started) << (started ? "" : started.error().text);
  for (int i = 0; i < frames; ++i) EXPECT_TRUE(host.invoke(frame(w, h, i)));
  auto done = host.invoke(call("movie_finish"));
  EXPECT_TRUE(done) << (done ? "" : done.error().text);
  return done ? std::get<Bytes>(*done) : Bytes();
}

TEST(Movie, FramesBecomeAnH264Mp4WithAKeyFrameEveryTwoSeconds) {
  tools::HeadlessHost host({"main"});
  // At 15 frames per second, 61 frames span indices 0 to 60 and last 61 / 15 ≈ 4.07 s.
  Bytes mp4 = make_movie(host, 64, 48, 15, 61);
  ASSERT_GT(mp4.size(), 0u);
  // The index is at the front: "ftyp" then "moov" before "mdat".
  std::string head(reinterpret_cast<const char*>(mp4.data()), std::min<std::size_t>(mp4.size(), 4096));
  // Only the first 4096 bytes are searched; a "moov" beyond them gives npos, which is never less
  // than any position, so the check fails.
  EXPECT_LT(head.find("moov"), head.find("mdat"));

  Json info = probe(mp4);
  const Json& stream = info["streams"][0];
  EXPECT_EQ(stream["codec_name"], "h264");
  EXPECT_EQ(stream["profile"], "High");
  EXPECT_EQ(stream["width"], 64);
  EXPECT_EQ(stream["height"], 48);
  // ffprobe writes nb_read_frames and duration as JSON strings, hence the quoted count and stod.
  EXPECT_EQ(stream["nb_read_frames"], "61");
  EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), 61 / 15.0, 0.1);
  std::vector<int> keys;
  for (std::size_t i = 0; i < info["frames"].size(); ++i)
    if (info["frames"][i]["key_frame"] == 1) keys.push_back(static_cast<int>(i));
  // Two seconds at 15 fps is 30 frames, so key frames fall on 0, 30 and 60.
  EXPECT_EQ(keys, (std::vector<int>{0, 30, 60}));
}

TEST(Movie, SlowRatesMakeEveryFrameAKeyFrame) {
  // At 0.4 fps two seconds are 0.8 frames, yet the interval is 1, every frame.
  EXPECT_EQ(movie::key_frame_interval(0.4), 1);
  EXPECT_EQ(movie::key_frame_interval(15), 30);
  EXPECT_EQ(movie::movie_bit_rate({64, 48, 15}), 2000000);
  // 7464960 is 1920 × 1080 × 30 × 0.12; the same product would be far below 2000000 for 64 × 48 at
  // 15 fps and above 16000000 at 120 fps, so those cases pin both ends.
  EXPECT_EQ(movie::movie_bit_rate({1920, 1080, 30}), 7464960);
  EXPECT_EQ(movie::movie_bit_rate({1920, 1080, 120}), 16000000);
  tools::HeadlessHost host({"main"});
  Json info = probe(make_movie(host, 32, 32, 0.4, 3));
  EXPECT_EQ(info["streams"][0]["nb_read_frames"], "3");
  for (const auto& f : info["frames"]) EXPECT_EQ(f["key_frame"], 1);
}

TEST(Movie, BadInputIsRefusedAndLosesNothing) {
  tools::HeadlessHost host({"main", "second"});
  EXPECT_EQ(failure(host, frame(4, 4, 0)), "ไม่มีวิดีโอที่กำลังสร้างในหน้าต่างนี้");
  EXPECT_EQ(failure(host, call("movie_start", {{"width", 33}, {"height", 32}, {"fps", 10}})),
            "ขนาดวิดีโอ 33 ต้องเป็นเลขคู่ 2 ถึง 4096");
  EXPECT_EQ(failure(host, call("movie_start", {{"width", 32}, {"height", 32}, {"fps", 0}})), "อัตราภาพ 0 ใช้ไม่ได้");
  // From here "main" has a 32 × 32 movie, whose frames must hold 32 × 32 × 4 = 4096 bytes; a 16 ×
  // 16 frame holds 1024.
  ASSERT_TRUE(host.invoke(call("movie_start", {{"width", 32}, {"height", 32}, {"fps", 10}})));
  // A frame of the wrong size ends the movie with a clear text.
  EXPECT_EQ(failure(host, frame(16, 16, 0)), "ภาพของวิดีโอต้องมี 4096 ไบต์ (RGBA 32 × 32) แต่ได้ 1024 ไบต์");
  // The same refusal as a frame before any start: the failed frame left no movie behind.
  EXPECT_EQ(failure(host, call("movie_finish")), "ไม่มีวิดีโอที่กำลังสร้างในหน้าต่างนี้");

  // Each window has its own movie; cancelling one leaves the other.
  ASSERT_TRUE(host.invoke(call("movie_start", {{"width", 32}, {"height", 32}, {"fps", 10}})));
  ASSERT_TRUE(host.invoke(call("movie_start", {{"width", 32}, {"height", 32}, {"fps", 10}}, "second")));
  ASSERT_TRUE(host.invoke(frame(32, 32, 1, "second")));
  // Goes to "main" by default, so only the second window's movie with its single frame remains.
  ASSERT_TRUE(host.invoke(call("movie_cancel")));
  EXPECT_EQ(failure(host, call("movie_finish")), "ไม่มีวิดีโอที่กำลังสร้างในหน้าต่างนี้");
  auto other = host.invoke(call("movie_finish", Json::object(), "second"));
  ASSERT_TRUE(other);
  EXPECT_EQ(probe(std::get<Bytes>(*other))["streams"][0]["nb_read_frames"], "1");
}

}  // namespace
}  // namespace clv
