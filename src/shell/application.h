// The desktop web-view framework: an application object over GTK 3 and
// WebKitGTK that owns the windows, their web views, the app's URL scheme, the
// IPC bridge, plugins and managed state. All window and web-view work happens
// on the main thread; the Host methods may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"
#include "shell/assets.h"
#include "shell/capabilities.h"
#include "shell/input.h"
#include "shell/menus.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace clv::shell {

// The app's own origin: every page and asset is served under it.
inline constexpr std::string_view kScheme = "clv";
inline constexpr std::string_view kOrigin = "clv://app";
// Where the bridge posts commands, within the origin.
inline constexpr std::string_view kIpcPath = "/__clv_ipc__/";

// One window as the configuration describes it.
struct WindowSpec {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool create = true;
  // false: shown without taking the keyboard focus (focus on map off, user time 0).
  bool focus_on_map = true;
  static WindowSpec from_json(const ipc::Json& window);
};

// PageReset: the window's page starts loading again (a reload) or its web
// process ended; what the back end held for the old page is stale.
enum class WindowEvent { Focused, Destroyed, PageReset };

struct RunEvent {
  enum Kind { ExitRequested, Exit, Opened } kind;
  int code = 0;                   // Exit: the code the process ends with
  std::vector<std::string> urls;  // Opened: paths and links, in order
};

class Application;

// A plugin answers the page's "plugin:{name}|{command}" calls that the
// capability check let through.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once while the application is built; a failure stops the build.
  virtual Status init(Application&) { return done(); }
  // False when the plugin has no such command.
  virtual bool handle(Application& app, std::string_view command, ipc::Call& call) = 0;
};

class Window {
 public:
  const std::string& label() const { return label_; }
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  friend class Application;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

class Application final : public ipc::Host, public ipc::WindowOps {
 public:
  using CommandHandler = std::function<bool(ipc::Call&)>;
  using SetupHook = std::function<Status(Application&)>;
  using WindowEventHandler = std::function<void(Application&, const std::string& label, WindowEvent)>;
  using RunEventHandler = std::function<void(Application&, const RunEvent&)>;
  using MenuEventHandler = std::function<void(Application&, const std::string& id)>;

  class Builder {
   public:
    Builder();
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
      app_->states_.manage(std::move(value));
      return *this;
    }
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& on_menu_event(MenuEventHandler handler);
    // Lets WebKitWebDriver drive the main window's web view (for tests).
    Builder& automation(bool allowed);
    // Fails when the configuration cannot be used.
    Result<std::unique_ptr<Application>> build(const ipc::Json& conf, const ipc::Json& capabilities,
                                               AssetTable assets);

   private:
    std::unique_ptr<Application> app_;
  };

  ~Application() override;

  // Runs the event loop on the calling (main) thread; the process ends with
  // the requested exit code when the loop ends. Never returns. One instance
  // runs per user session (the configured identifier's D-Bus name): a second
  // start hands its arguments to the running one as an Opened event and ends
  // with code 0. `argv` holds paths and links; "--automation" is skipped.
  [[noreturn]] void run(int argc, char** argv, RunEventHandler on_run_event);

  // Installs the menu bar of every window (main thread).
  Status set_menu_bar(const MenuBar& bar);
  // Whether the window has the keyboard focus.
  bool has_focus(const std::string& label);

  // Builds a window with its web view (main thread only).
  Result<Window*> create_window(const WindowSpec& spec);
  Window* window(std::string_view label);
  std::vector<std::string> window_labels() const;
  const WindowSpec& main_window_spec() const { return main_spec_; }
  const std::string& data_dir() const { return data_dir_; }
  const ipc::Json& capabilities() const { return capabilities_json_; }
  const ChosenPaths& chosen_paths() const { return chosen_; }

  // ipc::Host
  void exit(int code) override;
  void emit(const std::string& event, const ipc::Json& payload) override;
  void emit_to(const std::string& label, const std::string& event, const ipc::Json& payload) override;
  bool has_window(const std::string& label) override;
  void post_to_main(std::function<void()> fn) override;
  ipc::StateRegistry& states() override { return states_; }
  const ipc::Json& config() override { return conf_; }
  ipc::WindowOps* windows() override { return this; }

  // ipc::WindowOps (main thread)
  std::optional<std::string> configured_title() override { return main_spec_.title; }
  Status build_window(const ipc::WindowSettings& settings) override;
  bool is_open(const std::string& label) override { return windows_.contains(label); }
  std::vector<ipc::Monitor> monitors(const std::string& label) override;
  std::optional<ipc::Monitor> current_monitor(const std::string& label) override;
  std::optional<std::pair<int, int>> outer_position(const std::string& label) override;
  std::optional<double> scale_factor(const std::string& label) override;
  Status move(const std::string& label, double x, double y) override;
  Status maximize(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status focus(const std::string& label) override;

  // Sees every key, mouse-button, drag, swipe and focus-out input of the
  // viewer windows before their web views; returning true swallows it.
  void set_input_monitor(std::function<bool(const InputEvent&)> monitor);

  // Sends one message to a channel the page passed as an argument.
  void send_to_channel(const std::string& label, std::uint64_t channel, const ipc::Json& message) override;

  // The page of a window starts again (framework internal).
  void page_reset(const std::string& label);

  // Handles one request of the app's URL scheme (called by the scheme handler).
  void handle_scheme_request(void* request);

  // Runs one command of a page, whichever transport brought it: a plugin's
  // (after the capability check) or the application's own.
  void dispatch(ipc::Call& call);

  // A path the user chose (command line, desktop open, open dialog, drop)
  // becomes readable through the file plugin for the rest of the run: the
  // file, or the folder and the tree under it. Any thread.
  void grant_read(const std::string& path) { chosen_.grant(path); }

 private:
  Application() = default;
  void answer_plugin(ipc::Call& call);
  void window_destroyed(const std::string& label);
  void start_once();
  void set_window_icons();
  // A web view of the window `spec`, its page loading (main thread).
  WebKitWebView* new_view(const WindowSpec& spec);
  void add_app_actions();
  void deliver_opened(std::vector<std::string> urls);

  ipc::Json conf_;
  Capabilities capabilities_;
  ipc::Json capabilities_json_;
  AssetTable assets_;
  WindowSpec main_spec_;
  std::string data_dir_;
  ChosenPaths chosen_;
  ipc::StateRegistry states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler invoke_handler_;
  SetupHook setup_;
  WindowEventHandler window_event_;
  RunEventHandler run_event_;
  MenuEventHandler menu_event_;
  bool started_ = false;

  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // The main window's view, made before the window (owned until then).
  WebKitWebView* early_view_ = nullptr;
  int exit_code_ = 0;
  std::function<void()> session_end_;  // what a session's end does (see run())
  bool automation_ = false;
  std::function<bool(const InputEvent&)> input_monitor_;
  friend void dispatch_gdk_event(union _GdkEvent* event, void* app);
};

}  // namespace clv::shell
