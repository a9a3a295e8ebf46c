// The menu bar on GTK: a GMenu model on the GtkApplication, which every
// GtkApplicationWindow shows. Command items activate "app.menu" with their id;
// standard items activate the framework's own app and window actions.
#include "shell/menus.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/application.h"

namespace clv::shell {

namespace {

// One standard item: the GAction it activates ("app." actions live on the GtkApplication, "win."
// ones on each window) and the accelerator installed for it, if any.
struct Standard {
  const char* id;
  const char* action;
  const char* accel;
};

// Only the ids in this table are accepted as Standard items, and only quit carries a shortcut.
constexpr Standard kStandard[] = {
    {"about", "app.about", nullptr},          {"quit", "app.quit", "<Primary>q"},
    {"close-window", "win.close-window", nullptr}, {"copy", "win.copy", nullptr},
    {"paste", "win.paste", nullptr},          {"select-all", "win.select-all", nullptr},
    {"fullscreen", "win.fullscreen", nullptr},
};

// A linear search by id. It returns nullptr for an unknown id, which makes set_menu_bar fail.
const Standard* standard(const std::string& id) {
  for (const auto& s : kStandard)
    if (id == s.id) return &s;
  return nullptr;
}

// The accel is left empty because a standard item's shortcut comes from kStandard, not from the
// item.
MenuItem std_item(const char* id, std::string label) { return {MenuItem::Kind::Standard, id, std::move(label), {}}; }

}  // namespace

MenuBar standard_menu_bar(const std::string& product_name) {
  return {
      {"app", product_name, {std_item("about", "About " + product_name), MenuItem::separator(), std_item("quit", "Quit")}},
      {"file", "File", {std_item("close-window", "Close Window")}},
      {"edit", "Edit", {std_item("copy", "Copy"), std_item("paste", "Paste"), std_item("select-all", "Select All")}},
      {"view", "View", {std_item("fullscreen", "Full Screen")}},
      {"help", "Help", {}},
  };
}

// Builds a new GMenu tree on each call and makes it the application's menu bar. GMenu has no
// separator item, so each separator ends a section, and GTK draws a line between sections.
Status Application::set_menu_bar(const MenuBar& bar) {
  GMenu* model = g_menu_new();
  for (const auto& sub : bar) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    // An empty section is skipped, so leading, trailing or doubled separators add no blank group.
    // A fresh section then takes its place for the items that follow.
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const auto& item : sub.items) {
      switch (item.kind) {
        case MenuItem::Kind::Separator:
          close_section();
          break;
        case MenuItem::Kind::Standard: {
          const Standard* s = standard(item.id);
          // This frees the partly built model and leaves the current menu bar in place. Shortcuts
          // already set for earlier items in this call stay set.
          if (!s) {
            g_object_unref(section);
            g_object_unref(menu);
            g_object_unref(model);
            return fail("no standard menu entry " + item.id);
          }
          g_menu_append(section, item.label.c_str(), s->action);
          if (s->accel) {
            const char* accels[] = {s->accel, nullptr};
            // This replaces any shortcuts the action had before.
            gtk_application_set_accels_for_action(gtk_app_, s->action, accels);
          }
          break;
        }
        case MenuItem::Kind::Command: {
          GMenuItem* entry = g_menu_item_new(item.label.c_str(), nullptr);
          // The item's id becomes the string target of the shared "app.menu" action. On activation
          // it comes back as the action's parameter.
          g_menu_item_set_action_and_target_value(entry, "app.menu", g_variant_new_string(item.id.c_str()));
          g_menu_append_item(section, entry);
          g_object_unref(entry);
          if (!item.accel.empty()) {
            // The shortcut is keyed by the detailed name, for example app.menu('prefs'). Each
            // command id thus gets its own shortcut while all of them share one action.
            gchar* detailed = g_action_print_detailed_name("app.menu", g_variant_new_string(item.id.c_str()));
            const char* accels[] = {item.accel.c_str(), nullptr};
            gtk_application_set_accels_for_action(gtk_app_, detailed, accels);
            g_free(detailed);
          }
          break;
        }
      }
    }
    // This flushes the last group. The fresh section it leaves behind is released on the next
    // line, and a submenu with no items, such as Help, is still added.
    close_section();
    g_object_unref(section);
    g_menu_append_submenu(model, sub.title.c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  // The application holds its own reference to the model, so the local one is dropped.
  gtk_application_set_menubar(gtk_app_, G_MENU_MODEL(model));
  g_object_unref(model);
  return done();
}

void Application::add_app_actions() {
  // The parameter type is a string so that it matches the targets set on command items.
  GSimpleAction* menu = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
  g_signal_connect(menu, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* id, gpointer data) {
                     auto& app = *static_cast<Application*>(data);
                     // With no menu-event handler set, command items do nothing.
                     if (app.menu_event_) app.menu_event_(app, g_variant_get_string(id, nullptr));
                   }),
                   this);
  GSimpleAction* about = g_simple_action_new("about", nullptr);
  g_signal_connect(about, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     auto& app = *static_cast<Application*>(data);
                     std::string name = app.conf_.value("productName", std::string());
                     std::string version = app.conf_.value("version", std::string());
                     // Missing config keys show as empty strings, and the dialog's parent is the
                     // application's active window.
                     gtk_show_about_dialog(gtk_application_get_active_window(app.gtk_app_), "program-name", name.c_str(),
                                           "version", version.c_str(), nullptr);
                   }),
                   this);
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     static_cast<Application*>(data)->exit(0);
                   }),
                   this);
  // After add_action the map holds the action, so the creating reference is dropped.
  for (GSimpleAction* a : {menu, about, quit}) {
    g_action_map_add_action(G_ACTION_MAP(gtk_app_), G_ACTION(a));
    g_object_unref(a);
  }
}

// It must run for every window, because "win." actions resolve in the window where the menu is
// used.
void add_window_actions(GtkWidget* window, WebKitWebView* view) {
  auto editing = [&](const char* name, const char* command) {
    GSimpleAction* a = g_simple_action_new(name, nullptr);
    // The command string is a constant, so storing its pointer is enough. The one shared callback
    // reads it back from the action.
    g_object_set_data(G_OBJECT(a), "clv-command", const_cast<char*>(command));
    g_signal_connect(a, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer view) {
                       webkit_web_view_execute_editing_command(
                           WEBKIT_WEB_VIEW(view), static_cast<const char*>(g_object_get_data(G_OBJECT(a), "clv-command")));
                     }),
                     view);
    g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(a));
    g_object_unref(a);
  };
  editing("copy", WEBKIT_EDITING_COMMAND_COPY);
  editing("paste", WEBKIT_EDITING_COMMAND_PASTE);
  editing("select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL);

  GSimpleAction* close = g_simple_action_new("close-window", nullptr);
  g_signal_connect(close, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer window) {
                     gtk_window_close(GTK_WINDOW(window));
                   }),
                   window);
  GSimpleAction* full = g_simple_action_new("fullscreen", nullptr);
  g_signal_connect(full, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer window) {
                     GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
                     // A window not yet realized has no GdkWindow, and the toggle then goes to
                     // full screen.
                     if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
                       gtk_window_unfullscreen(GTK_WINDOW(window));
                     else
                       gtk_window_fullscreen(GTK_WINDOW(window));
                   }),
                   window);
  for (GSimpleAction* a : {close, full}) {
    g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(a));
    g_object_unref(a);
  }
}

}  // namespace clv::shell
