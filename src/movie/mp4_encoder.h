// H.264 movies in an MP4 file with the index at the front, made from RGBA
// frames with libavcodec (libx264) and libavformat.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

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
inline std::int64_t movie_bit_rate(const MovieFormat& f) {
  double rate = static_cast<double>(f.width) * f.height * f.fps * 0.12;
  return static_cast<std::int64_t>(std::min(16000000.0, std::max(2000000.0, rate)));
}
// Every how many frames a key frame comes: one every two seconds.
inline int key_frame_interval(double fps) { return std::max(1, static_cast<int>(std::floor(2 * fps))); }

// The encoder lives in a module of its own (calvora-movie.so beside the
// program), loaded on the first movie: libavcodec and libavformat bring some
// fifty libraries whose loading would otherwise delay every start.
class Mp4Encoder {
 public:
  static Result<std::unique_ptr<Mp4Encoder>> open(const MovieFormat& format);
  virtual ~Mp4Encoder() = default;

  // One frame of width × height RGBA pixels, row by row.
  virtual Status add_frame(std::span<const std::uint8_t> rgba) = 0;
  // Ends the movie and answers the whole MP4 file.
  virtual Result<Bytes> finish() = 0;
  virtual std::int64_t frames() const = 0;
};

// The module's entry: a new encoder, or null with `error` filled.
using OpenMp4Encoder = Mp4Encoder* (*)(const MovieFormat& format, std::string& error);
inline constexpr char kOpenMp4EncoderSymbol[] = "clv_open_mp4_encoder";
inline constexpr char kMovieModuleFile[] = "calvora-movie.so";

}  // namespace clv::movie
