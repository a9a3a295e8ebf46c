/*
 * Keeps at most one movie per window label in a process-wide store and runs the start, frame,
 * finish and cancel commands against it. Opening an encoder and encoding run through rt::blocking.
 * Each movie's own mutex orders its frames and its finish, while the store's mutex guards only the
 * map. A failed frame or a finish removes the movie only if the store still holds that same movie,
 * so a newer start for the window keeps its own.
 */
#include "movie/commands.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "ipc/args.h"
#include "movie/mp4_encoder.h"
#include "runtime/runtime.h"

namespace clv::movie {

namespace {

constexpr char kNoMovie[] = "ไม่มีวิดีโอที่กำลังสร้างในหน้าต่างนี้";

// A movie being made; its own lock keeps frames in order while it encodes.
struct Movie {
  std::mutex mu;
  std::unique_ptr<Mp4Encoder> encoder;
};

// The movies being made, one per window label.
class MovieStore {
 public:
  static MovieStore& get() {
    static MovieStore store;
    return store;
  }
  void put(const std::string& label, std::shared_ptr<Movie> movie) {
    std::lock_guard lock(mu_);
    movies_[label] = std::move(movie);
  }
  std::shared_ptr<Movie> find(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = movies_.find(label);
    return it == movies_.end() ? nullptr : it->second;
  }
  // Takes the movie out only if it is still the one given (a newer start keeps its own).
  void remove(const std::string& label, const Movie* only = nullptr) {
    std::lock_guard lock(mu_);
    auto it = movies_.find(label);
    // With `only` null, as forget_window_movie passes it, any movie under the label goes.
    if (it != movies_.end() && (!only || it->second.get() == only)) movies_.erase(it);
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Movie>> movies_;
};

Result<int> arg_side(const ipc::Call& call, const char* key) {
  auto n = ipc::arg_count(call, key);
  if (!n) return n.error();
  // 2 is the smallest side accepted; 0, 1 and any odd side such as 1081 fail, as does anything
  // above kMaxSide.
  if (*n < 2 || *n > kMaxSide || *n % 2)
    return fail(fmt::format("ขนาดวิดีโอ {} ต้องเป็นเลขคู่ 2 ถึง {}", *n, kMaxSide));
  return static_cast<int>(*n);
}

Result<double> arg_fps(const ipc::Call& call) {
  auto v = ipc::arg_value(call, "fps");
  if (!v) return v.error();
  // is_number accepts integers too, which get<double> converts; a string such as "30" is refused.
  if (!(*v)->is_number()) return fail("invalid args `fps` for command `" + call.name + "`: expected a number");
  double fps = (*v)->get<double>();
  // Zero, negatives, NaN, infinities and rates above kMaxFps fail here.
  if (!std::isfinite(fps) || fps <= 0 || fps > kMaxFps) return fail(fmt::format("อัตราภาพ {} ใช้ไม่ได้", fps));
  return fps;
}

ipc::Answer null_answer() { return ipc::Answer(ipc::Json(nullptr)); }

}  // namespace

rt::Task<app::CommandResult> movie_start(ipc::Call call) {
  auto label = ipc::calling_window_label(call);
  if (!label) co_return label.error();
  auto width = arg_side(call, "width");
  if (!width) co_return width.error();
  auto height = arg_side(call, "height");
  if (!height) co_return height.error();
  auto fps = arg_fps(call);
  if (!fps) co_return fps.error();
  MovieFormat format{*width, *height, *fps};
  // Opening may load the encoder module and sets up the codec, so it runs off the calling thread.
  auto encoder = co_await rt::blocking([format] { return Mp4Encoder::open(format); });
  if (!encoder) co_return encoder.error();
  auto movie = std::make_shared<Movie>();
  movie->encoder = std::move(*encoder);
  // put replaces any earlier movie of the window; a blocking job still holding the old one by
  // shared_ptr finishes with it alone.
  MovieStore::get().put(*label, std::move(movie));
  co_return null_answer();
}

rt::Task<app::CommandResult> movie_frame(ipc::Call call) {
  auto label = ipc::calling_window_label(call);
  if (!label) co_return label.error();
  const auto* body = std::get_if<Bytes>(&call.body);
  if (!body) co_return fail("ไม่มีภาพของวิดีโอ");
  auto movie = MovieStore::get().find(*label);
  if (!movie) co_return fail(kNoMovie);
  // The lambda holds the Movie by shared_ptr and a Bytes copy sharing the frame's buffer, so both
  // outlive a cancel or a new start during encoding.
  Status s = co_await rt::blocking([movie, frame = *body] {
    std::lock_guard lock(movie->mu);
    // The encoder is null once a finish has run, so a frame that waited on the lock behind a
    // finish fails here.
    if (!movie->encoder) return Status(fail(kNoMovie));
    return movie->encoder->add_frame(frame.span());
  });
  if (!s) {
    // A movie whose encoder refused a frame is dropped, so the page must start again.
    MovieStore::get().remove(*label, movie.get());
    co_return s.error();
  }
  co_return null_answer();
}

rt::Task<app::CommandResult> movie_finish(ipc::Call call) {
  auto label = ipc::calling_window_label(call);
  if (!label) co_return label.error();
  auto movie = MovieStore::get().find(*label);
  if (!movie) co_return fail(kNoMovie);
  // Taken out before encoding ends, so a second finish or a later frame finds no movie.
  MovieStore::get().remove(*label, movie.get());
  auto bytes = co_await rt::blocking([movie] {
    std::lock_guard lock(movie->mu);
    if (!movie->encoder) return Result<Bytes>(fail(kNoMovie));
    auto out = movie->encoder->finish();
    // Reset under the lock, which deletes the temporary file and lets any queued frame see no
    // encoder.
    movie->encoder.reset();
    return out;
  });
  if (!bytes) co_return bytes.error();
  co_return ipc::Answer(std::move(*bytes));
}

app::CommandResult movie_cancel(ipc::Call& call) {
  auto label = ipc::calling_window_label(call);
  if (!label) return label.error();
  forget_window_movie(*label);
  return null_answer();
}

void forget_window_movie(const std::string& label) { MovieStore::get().remove(label); }

}  // namespace clv::movie
