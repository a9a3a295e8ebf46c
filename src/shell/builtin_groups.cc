// The framework's own command groups, present in every application.
//
// The viewer windows' permission list (config/capabilities.json) names the
// whole framework command set that the page's libraries may ask for. This
// shell offers only what the page uses: the groups here (event, app and the
// calling window's state), fs, dialog and clipboard. A permitted command that
// is not offered (window|inner_size, path|join, menu, tray, image, webview,
// resources, ...) answers "Command {} not found", as any unknown name does.
#include <gtk/gtk.h>

#include <algorithm>

#include "ipc/args.h"
#include "shell/plugins.h"

namespace clv::shell {

namespace {

// Event names are short words: letters, digits and "-", "/", ":", "_".
bool valid_event_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

class EventGroup : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(Application& app, std::string_view command, ipc::Call& call) override {
    if (command == "listen" || command == "unlisten") {
      call.respond.json(nullptr);  // listeners live in the page's bridge
      return true;
    }
    if (command != "emit" && command != "emit_to") return false;
    auto event = ipc::arg_text(call, "event");
    if (!event) return call.respond.fail(event.error().text), true;
    if (!valid_event_name(*event)) return call.respond.fail("invalid event name: " + *event), true;
    auto payload = ipc::arg_optional_value(call, "payload");
    if (!payload) return call.respond.fail(payload.error().text), true;
    ipc::Json value = *payload ? **payload : ipc::Json(nullptr);
    if (command == "emit") {
      app.emit(*event, value);
    } else {
      auto target = ipc::arg_text(call, "target");
      if (!target) return call.respond.fail(target.error().text), true;
      app.emit_to(*target, *event, value);
    }
    call.respond.json(nullptr);
    return true;
  }
};

class AppGroup : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  bool handle(Application& app, std::string_view command, ipc::Call& call) override {
    const auto& conf = app.config();
    ipc::Json answer;
    if (command == "version") {
      answer = conf.value("version", "");
    } else if (command == "name") {
      answer = conf.value("productName", "");
    } else if (command == "identifier") {
      answer = conf.value("identifier", "");
    } else if (command == "framework_version") {
      answer = "1.0.0";
    } else if (command == "bundle_type") {
      answer = "deb";
    } else if (command == "supports_multiple_windows") {
      answer = true;
    } else if (command == "register_listener" || command == "remove_listener") {
      answer = nullptr;
    } else {
      return false;
    }
    call.respond.json(answer);
    return true;
  }
};

// The calling window's own state.
class WindowGroup : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  bool handle(Application& app, std::string_view command, ipc::Call& call) override {
    Window* w = call.label ? app.window(*call.label) : nullptr;
    if (!w) return call.respond.fail("window not found"), true;
    GtkWindow* window = GTK_WINDOW(w->widget());
    GdkWindow* gdk = gtk_widget_get_window(w->widget());
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    ipc::Json answer;
    if (command == "is_fullscreen") {
      answer = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    } else if (command == "is_maximized") {
      answer = gtk_window_is_maximized(window) != 0;
    } else if (command == "is_minimized") {
      answer = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    } else if (command == "is_focused") {
      answer = gtk_window_is_active(window) != 0;
    } else if (command == "title") {
      const char* title = gtk_window_get_title(window);
      answer = title ? title : "";
    } else if (command == "scale_factor") {
      answer = gtk_widget_get_scale_factor(w->widget());
    } else if (command == "inner_position") {
      // Where the web view's content starts on the screen, in physical pixels:
      // the page maps its client points to screen points from here.
      GtkWidget* view = GTK_WIDGET(w->view());
      GdkWindow* own = view ? gtk_widget_get_window(view) : nullptr;
      if (!own) return call.respond.fail("window not shown"), true;
      int x = 0, y = 0;
      gdk_window_get_origin(own, &x, &y);
      if (!gtk_widget_get_has_window(view)) {
        GtkAllocation a;
        gtk_widget_get_allocation(view, &a);
        x += a.x;
        y += a.y;
      }
      int scale = gtk_widget_get_scale_factor(view);
      answer = {{"x", x * scale}, {"y", y * scale}};
    } else {
      return false;
    }
    call.respond.json(answer);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> window_group() { return std::make_unique<WindowGroup>(); }

std::unique_ptr<Plugin> event_group() { return std::make_unique<EventGroup>(); }
std::unique_ptr<Plugin> app_group() { return std::make_unique<AppGroup>(); }

}  // namespace clv::shell
