#include "windows/window_events.h"

#include "dimse/received_store.h"
#include "windows/window_sets.h"
#include "archive/store.h"
#include "pacs/image_cache.h"

namespace clv::windows {

// Each store's lock is taken and released in turn, never two at once.
void on_window_destroyed(ipc::Host& host, const std::string& label) {
  std::uint32_t set = patient_number(label);
  pacs::forget_set_images(set);
  dimse::received_window_closed(host, label);
  archive::forget_window_archives(label);
  host.emit("clv-link", ipc::Json{{"from", "app"}, {"pair", set}, {"message", {{"type", "bye"}}}});
}

}  // namespace clv::windows
