// Files and links handed over by the desktop (or a second start of the
// program): queued in `Opened` for a viewer window, which is brought forward
// and told to fetch them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ipc/call.h"

namespace clv::app {

// Local paths of "file" URLs (host empty or "localhost", percent-decoded,
// invalid UTF-8 replaced) and whole "calvora:" links; other URLs are skipped.
std::vector<std::string> opened_paths(const std::vector<std::string>& urls);

// The window that should receive opened documents or a menu event: the last
// focused window when it is open, else the first open of "main", "second",
// "p1", "p1-second", "p2", "p2-second". Main thread.
std::optional<std::string> target_window(ipc::WindowOps& windows);

// Queues what `urls` yield for the target window, restores and focuses it and
// sends it `clv-opened`; with no window open they wait for the next page. Main thread.
void on_opened(ipc::Host& host, const std::vector<std::string>& urls);

// Untaken entries of a window that is gone go back to the common queue.
void release_opened(ipc::Host& host, const std::string& label);

}  // namespace clv::app
