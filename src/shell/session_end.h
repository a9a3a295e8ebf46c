// The ends of a desktop session that reach the program from outside GTK.
#pragma once

#include <functional>

namespace clv::shell {

// Logging out or shutting down ends the program with SIGTERM or SIGHUP, or by
// closing its X connection, and Ctrl+C in the terminal it was started from
// with SIGINT; none of them passes through the event loop on its own, and the
// run would end without its exit steps. From now on each calls `end` on the
// main thread instead (more than once when they come together).
// Call once, on the main thread, after the display has been opened; `end` is
// kept, not copied, and must live as long as the process.
void end_with_session(std::function<void()>* end);

}  // namespace clv::shell
