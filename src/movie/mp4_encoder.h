// H.264 movies in an MP4 file with the index at the front, made from RGBA
// frames with libavcodec (libx264) and libavformat.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "ipc/bytes.h"
#include "ipc/result.h"

namespace clv::movie {

struct MovieFormat {
  int width = 0;   // even, 2 to kMaxSide
  int height = 0;  // even, 2 to kMaxSide
  double fps = 0;  // above 0, at most kMaxFps
};

inline constexpr int kMaxSide = 4096;
inline constexpr double kMaxFps = 120;

// The bit rate a movie of this format gets: 0.12 bits per pixel and frame,
// within 2 and 16 Mbit/s.
std::int64_t movie_bit_rate(const MovieFormat& format);
// Every how many frames a key frame comes: one every two seconds.
int key_frame_interval(double fps);

class Mp4Encoder {
 public:
  static Result<std::unique_ptr<Mp4Encoder>> open(const MovieFormat& format);
  ~Mp4Encoder();
  Mp4Encoder(const Mp4Encoder&) = delete;
  Mp4Encoder& operator=(const Mp4Encoder&) = delete;

  // One frame of width × height RGBA pixels, row by row.
  Status add_frame(std::span<const std::uint8_t> rgba);
  // Ends the movie and answers the whole MP4 file.
  Result<Bytes> finish();
  std::int64_t frames() const;

  struct Impl;

 private:
  explicit Mp4Encoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace clv::movie
