// Where GTK keeps its settings (file dialogs' recent folder, sizes) when no
// session bus runs.
#pragma once

namespace clv::shell {

// Before GTK starts: with no session bus to reach dconf through, GTK's
// settings live in memory for the run (the same as dconf failing, without
// a warning on every file dialog). A bus, or a backend the user chose, is kept.
void settings_in_memory_without_session_bus();

}  // namespace clv::shell
