#include "windows/window_events.h"

#include "dimse/received_store.h"
#include "windows/window_sets.h"
#include "archive/store.h"
#include "movie/commands.h"
#include "pacs/image_cache.h"

namespace clv::windows {

// Each store's lock is taken and released in turn, never two at once.
void free_window_state(ipc::Host& host, const std::string& label) {
  pacs::forget_set_images(patient_number(label));
  dimse::received_window_closed(host, label);
  archive::forget_window_archives(label);
  movie::forget_window_movie(label);
}

void on_window_destroyed(ipc::Host& host, const std::string& label) {
  std::uint32_t set = patient_number(label);
  free_window_state(host, label);
  host.emit("clv-link", ipc::Json{{"from", "app"}, {"pair", set}, {"message", {{"type", "bye"}}}});
}

}  // namespace clv::windows
