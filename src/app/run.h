#pragma once

namespace clv::app {

// Builds the application and runs its event loop; never returns. Must be
// called on the main thread.
[[noreturn]] void run(int argc, char** argv);

}  // namespace clv::app
