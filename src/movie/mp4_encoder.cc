/*
 * Encodes RGBA frames to H.264 with libx264 into an MP4 written to a temporary file, whose bytes
 * finish reads back. open_encoder builds an Impl step by step: muxer, codec, stream, file, header,
 * then scaler, frame and packet. An early return at any step leaves Impl's destructor to free what
 * was made and remove the file. add_frame converts each frame to YUV 4:2:0, stamps it in
 * microseconds and drains ready packets into the muxer. finish flushes the encoder, writes the
 * trailer and reads the file. clv_open_mp4_encoder is the C entry point the module exports.
 */
#include "movie/mp4_encoder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace clv::movie {

namespace {

constexpr char kEncodeFailed[] = "เครื่องนี้เข้ารหัสวิดีโอไม่ได้";
// Timestamps in microseconds, as the frames are numbered.
constexpr AVRational kMicroseconds{1, 1000000};

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

Failure encode_failure(const char* what, int err) { return Failure{fmt::format("{}: {} ({})", kEncodeFailed, what, av_text(err))}; }

// A temporary file for the muxer, which must seek back to move the index to the front.
std::string temp_movie_path() {
  const char* dir = std::getenv("TMPDIR");
  // mkstemp replaces the six X's with a unique suffix and creates the file.
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/calvora-movie-XXXXXX";
  int fd = mkstemp(path.data());
  // An empty path tells open_encoder no file could be made.
  if (fd < 0) return {};
  // Only the name is kept; avio_open reopens the file for writing.
  close(fd);
  return path;
}

struct Impl {
  MovieFormat format;
  std::string path;
  AVFormatContext* mux = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  SwsContext* scale = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::int64_t count = 0;
  bool header_written = false;

  // Each free call accepts null, so an Impl left half-built by an early return is torn down the
  // same way.
  ~Impl() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(scale);
    avcodec_free_context(&codec);
    if (mux) {
      // pb is already null after finish's avio_closep, so the file is not closed twice.
      if (mux->pb) avio_closep(&mux->pb);
      avformat_free_context(mux);
    }
    // The file goes whether or not the movie finished; finish reads its bytes before this runs.
    if (!path.empty()) std::remove(path.c_str());
  }

  // Moves every packet the encoder has ready into the file.
  Status drain() {
    for (;;) {
      int r = avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder needs more input, and EOF follows the flush in finish; neither is
      // an error.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return done();
      if (r < 0) return encode_failure("encoder", r);
      // The muxer may change the stream's time base when writing the header, so packet times are
      // converted from the codec's.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      r = av_interleaved_write_frame(mux, packet);
      if (r < 0) return encode_failure("muxer", r);
    }
  }
};

class AvMp4Encoder final : public Mp4Encoder {
 public:
  explicit AvMp4Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
  Status add_frame(std::span<const std::uint8_t> rgba) override;
  Result<Bytes> finish() override;
  std::int64_t frames() const override { return impl_->count; }

 private:
  std::unique_ptr<Impl> impl_;
};

Result<std::unique_ptr<Mp4Encoder>> open_encoder(const MovieFormat& f) {
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) return fail("เครื่องนี้บันทึกวิดีโอ MP4 ไม่ได้: ไม่มีตัวเข้ารหัสวิดีโอ H.264 (libx264)");
  auto impl = std::make_unique<Impl>();
  impl->format = f;
  impl->path = temp_movie_path();
  if (impl->path.empty()) return fail(fmt::format("{}: no temporary file", kEncodeFailed));

  // The muxer is chosen by name because the temporary path has no extension to guess from.
  int r = avformat_alloc_output_context2(&impl->mux, nullptr, "mp4", impl->path.c_str());
  if (r < 0) return encode_failure("muxer", r);
  impl->codec = avcodec_alloc_context3(h264);
  auto* c = impl->codec;
  c->width = f.width;
  c->height = f.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = kMicroseconds;
  // For example 30 fps becomes 30/1.
  c->framerate = av_d2q(f.fps, 1000000);
  c->bit_rate = movie_bit_rate(f);
  c->gop_size = key_frame_interval(f.fps);
  // Without B-frames, packets leave the encoder in display order.
  c->max_b_frames = 0;
  c->profile = FF_PROFILE_H264_HIGH;
  c->level = 51;
  // MP4 keeps the parameter sets in its header, so the encoder must put them in extradata.
  if (impl->mux->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c->priv_data, "preset", "veryfast", 0);
  av_opt_set(c->priv_data, "forced-idr", "1", 0);
  // Key frames exactly where they are asked for, never at scene changes.
  av_opt_set(c->priv_data, "x264-params", fmt::format("scenecut=0:keyint={0}:min-keyint={0}", c->gop_size).c_str(), 0);
  r = avcodec_open2(c, h264, nullptr);
  if (r < 0) return encode_failure("encoder", r);

  impl->stream = avformat_new_stream(impl->mux, nullptr);
  impl->stream->time_base = kMicroseconds;
  impl->stream->avg_frame_rate = c->framerate;
  // Copied after avcodec_open2, so the stream gets the opened codec's extradata.
  avcodec_parameters_from_context(impl->stream->codecpar, c);
  r = avio_open(&impl->mux->pb, impl->path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return encode_failure("file", r);
  AVDictionary* options = nullptr;
  // faststart makes av_write_trailer rewrite the file with its index first.
  av_dict_set(&options, "movflags", "faststart", 0);
  r = avformat_write_header(impl->mux, &options);
  av_dict_free(&options);
  if (r < 0) return encode_failure("muxer", r);
  impl->header_written = true;

  impl->scale = sws_getContext(f.width, f.height, AV_PIX_FMT_RGBA, f.width, f.height, AV_PIX_FMT_YUV420P,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
  impl->frame = av_frame_alloc();
  impl->packet = av_packet_alloc();
  if (!impl->scale || !impl->frame || !impl->packet) return fail(fmt::format("{}: out of memory", kEncodeFailed));
  impl->frame->format = AV_PIX_FMT_YUV420P;
  impl->frame->width = f.width;
  impl->frame->height = f.height;
  r = av_frame_get_buffer(impl->frame, 0);
  if (r < 0) return encode_failure("frame", r);
  return std::unique_ptr<Mp4Encoder>(new AvMp4Encoder(std::move(impl)));
}

Status AvMp4Encoder::add_frame(std::span<const std::uint8_t> rgba) {
  auto& m = *impl_;
  // For example 640 × 360 needs 640·360·4 = 921,600 bytes.
  std::size_t expected = static_cast<std::size_t>(m.format.width) * m.format.height * 4;
  if (rgba.size() != expected)
    return fail(fmt::format("ภาพของวิดีโอต้องมี {} ไบต์ (RGBA {} × {}) แต่ได้ {} ไบต์", expected, m.format.width,
                            m.format.height, rgba.size()));
  // The encoder may still hold the previous frame's buffers, so new ones are taken if they are
  // shared.
  int r = av_frame_make_writable(m.frame);
  if (r < 0) return encode_failure("frame", r);
  const std::uint8_t* src[1] = {rgba.data()};
  // Rows are taken as tightly packed, width × 4 bytes each.
  const int stride[1] = {m.format.width * 4};
  sws_scale(m.scale, src, stride, 0, m.format.height, m.frame->data, m.frame->linesize);
  // At 30 fps frame 3 gets round(3 · 1,000,000 / 30) = 100,000 µs.
  m.frame->pts = std::llround(static_cast<double>(m.count) * 1000000.0 / m.format.fps);
  // At 30 fps this is round(33,333.3) = 33,333 µs.
  m.frame->pkt_duration = std::llround(1000000.0 / m.format.fps);
  // A forced I picture from libx264 is an IDR frame: one every two seconds.
  m.frame->pict_type = m.count % key_frame_interval(m.format.fps) == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  r = avcodec_send_frame(m.codec, m.frame);
  if (r < 0) return encode_failure("encoder", r);
  // Counted only once the encoder took the frame, so a refused frame leaves no gap in the
  // timestamps.
  ++m.count;
  return m.drain();
}

Result<Bytes> AvMp4Encoder::finish() {
  auto& m = *impl_;
  if (m.count == 0) return fail("วิดีโอไม่มีภาพ");
  // A null frame puts the encoder into draining, and drain then takes every remaining packet up to
  // EOF.
  int r = avcodec_send_frame(m.codec, nullptr);
  if (r < 0) return encode_failure("encoder", r);
  if (auto s = m.drain(); !s) return s.error();
  r = av_write_trailer(m.mux);
  if (r < 0) return encode_failure("muxer", r);
  // Closed first so every buffered byte is in the file before it is read.
  avio_closep(&m.mux->pb);
  std::ifstream in(m.path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that failed to open sets failbit without eof, which this catches.
  if (!in.good() && !in.eof()) return fail(fmt::format("{}: the movie file could not be read back", kEncodeFailed));
  return Bytes(std::move(bytes));
}

}  // namespace

}  // namespace clv::movie

// C linkage and default visibility let dlsym find it by name; on failure it returns null with the
// reason in `error`.
extern "C" __attribute__((visibility("default"))) clv::movie::Mp4Encoder* clv_open_mp4_encoder(
    const clv::movie::MovieFormat& format, std::string& error) {
  auto encoder = clv::movie::open_encoder(format);
  if (!encoder) {
    error = encoder.error().text;
    return nullptr;
  }
  // The caller owns the returned encoder.
  return encoder->release();
}
