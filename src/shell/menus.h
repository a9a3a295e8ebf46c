// The application's menu bar as the framework builds it: a model of submenus
// and items, shown in every window. Command items reach the application's
// menu-event handler with their id; standard items are the framework's own.
#pragma once

#include <string>
#include <vector>

namespace clv::shell {

struct MenuItem {
  enum class Kind { Command, Standard, Separator };
  Kind kind = Kind::Command;
  // Command: the id handed to the menu-event handler. Standard: one of
  // "about", "quit", "close-window", "copy", "paste", "select-all", "fullscreen".
  std::string id;
  std::string label;
  std::string accel;  // GTK accelerator syntax ("<Primary>comma"); empty for none

  static MenuItem command(std::string id, std::string label, std::string accel = {}) {
    return {Kind::Command, std::move(id), std::move(label), std::move(accel)};
  }
  static MenuItem separator() { return {Kind::Separator, {}, {}, {}}; }
};

struct Submenu {
  std::string id;  // "app", "file", "edit", "view", "help"
  std::string title;
  std::vector<MenuItem> items;
};

using MenuBar = std::vector<Submenu>;

// A fresh standard bar: the application menu (About, separator, Quit), File
// (Close Window), Edit (Copy, Paste, Select All), View (Full Screen) and an
// empty Help menu.
MenuBar standard_menu_bar(const std::string& product_name);

}  // namespace clv::shell

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace clv::shell {

// The window actions the standard items reach (framework internal).
void add_window_actions(GtkWidget* window, WebKitWebView* view);

}  // namespace clv::shell
