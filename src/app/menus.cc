/*
 * Builds the menu bar from the framework's standard one by inserting the program's entries at
 * fixed positions. It also routes a chosen entry: the guide opens directly, and the page entries
 * are emitted to one viewer window.
 */
#include "app/menus.h"

#include <array>
#include <string_view>

#include "app/lifecycle.h"
#include "app/opened.h"

namespace clv::app {

namespace {

// The entries the page acts on (the guide is opened here).
constexpr std::array<std::string_view, 6> kPageEntries = {"eula", "updates", "settings", "feedback", "new-window",
                                                         "second-window"};

shell::Submenu* submenu(shell::MenuBar& bar, std::string_view id) {
  for (auto& sub : bar)
    if (sub.id == id) return &sub;
  return nullptr;
}

// The position is clamped to the list's end, so inserting into a list shorter than expected
// appends instead of running past it.
template <class V, class T>
void insert_at(V& items, std::size_t pos, T item) {
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(pos, items.size())), std::move(item));
}

}  // namespace

Status build_app_menus(shell::Application& app) {
  using shell::MenuItem;
  shell::MenuBar bar = shell::standard_menu_bar(app.config().value("productName", std::string("Calvora")));
  // The positions assume index 0 is the application menu and index 1 is File; each block is
  // skipped when the bar has too few submenus.
  if (!bar.empty()) {
    auto& items = bar[0].items;
    insert_at(items, 2, MenuItem::command("settings", "Settings…", "<Primary>comma"));
    insert_at(items, 3, MenuItem::command("updates", "Check for Updates…"));
    insert_at(items, 4, MenuItem::separator());
  }
  if (bar.size() > 1) {
    auto& items = bar[1].items;
    insert_at(items, 0, MenuItem::command("new-window", "New Window (คนไข้อีกคน)"));
    insert_at(items, 1, MenuItem::command("second-window", "2nd Window (คนไข้เดียวกัน)"));
  }
  // Help is found by id rather than by index; a bar without it simply gets no guide, feedback or
  // agreement entries.
  if (auto* help = submenu(bar, "help")) {
    help->items.push_back(MenuItem::command("guide", "คู่มือการใช้งาน Calvora"));
    help->items.push_back(MenuItem::command("feedback", "ส่งความเห็นถึงผู้พัฒนา…"));
    help->items.push_back(MenuItem::command("eula", "ข้อตกลงการใช้งาน (EULA)"));
  }
  return app.set_menu_bar(bar);
}

void on_menu_event(shell::Application& app, const std::string& id) {
  if (id == "guide") {
    open_user_guide(app.config());
    return;
  }
  bool for_page = false;
  // An id outside kPageEntries never reaches a window; the guide has already returned above.
  for (auto entry : kPageEntries) for_page = for_page || entry == id;
  if (!for_page) return;
  std::optional<std::string> target;
  // The first focused window in the framework's listing order wins. With none focused, the same
  // target used for opened documents takes the event.
  for (const auto& label : app.window_labels())
    if (!target && app.has_focus(label)) target = label;
  if (!target) target = target_window(app);
  if (!target) return;
  app.emit_to(*target, "clv-menu", ipc::Json(id));
}

}  // namespace clv::app
