// Movie commands: the page draws each frame and hands it over; the back end
// encodes it (the web view here has no usable H.264 encoder) and answers the
// finished MP4 file. A window makes one movie at a time.
#pragma once

#include <string>

#include "app/commands.h"
#include "ipc/call.h"
#include "runtime/task.h"

namespace clv::movie {

// movie_start {width, height, fps}: null; replaces an unfinished movie of the window.
rt::Task<app::CommandResult> movie_start(ipc::Call call);
// movie_frame, raw body: one frame of width × height RGBA pixels; null.
rt::Task<app::CommandResult> movie_frame(ipc::Call call);
// movie_finish: the MP4 file's bytes; the movie is gone afterwards.
rt::Task<app::CommandResult> movie_finish(ipc::Call call);
// movie_cancel: null; drops the window's movie, if any.
app::CommandResult movie_cancel(ipc::Call& call);

// Drops the movie of a window that closed or reloaded.
void forget_window_movie(const std::string& label);

}  // namespace clv::movie
