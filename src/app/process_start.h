// What the process does before anything else runs.
#pragma once

namespace clv::app {

// Points each closed standard descriptor (0, 1, 2) at /dev/null, so the first
// file the program opens never becomes its standard output. Aborts when
// /dev/null cannot be opened.
void reopen_closed_std_descriptors();

}  // namespace clv::app
