// The application's managed state.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clv::app {

// Files and links the operating system asked the application to open, in
// arrival order, until `take_opened` takes them. Each is kept for the window
// it was handed to, so another window's page cannot take it; those that came
// while no window was open wait for whichever page asks first.
struct Opened {
  std::mutex mu;
  std::vector<std::string> waiting;
  std::map<std::string, std::vector<std::string>, std::less<>> by_window;
};

// The update the last check found, until it is installed.
struct PendingUpdate {
  std::string version;
  std::string current;
  std::string notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

struct Pending {
  std::mutex mu;
  std::optional<PendingUpdate> update;
};

}  // namespace clv::app
