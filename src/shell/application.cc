#include "shell/application.h"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include <fmt/format.h>

#include "base/file_url.h"
#include "shell/bridge_script.h"
#include "shell/byte_channel.h"
#include "shell/file_drop.h"
#include "shell/plugins.h"
#include "shell/session_end.h"
#include "shell/whole_repaint.h"

namespace clv::shell {

namespace {

// Runs a heap-held function once on the main loop.
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::string xdg_data_home() {
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d == '/') return d;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.local/share";
}

// The application's data folder, created private to the user.
std::string make_data_dir(const std::string& identifier) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(xdg_data_home()) / identifier;
  std::error_code ec;
  fs::create_directories(dir / "webkit", ec);
  chmod(dir.c_str(), 0700);
  chmod((dir / "webkit").c_str(), 0700);
  return dir.string();
}

// Pages may only ever show the app's own origin (and the blank, data and blob
// documents a page makes itself); everything else is refused.
bool allowed_navigation(std::string_view uri) {
  return uri.starts_with(std::string(kOrigin) + "/") || uri == "about:blank" || uri.starts_with("about:srcdoc") ||
         uri.starts_with("data:") || uri.starts_with("blob:" + std::string(kOrigin) + "/");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!allowed_navigation(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page of a view that has loaded once starts again: a reload, or a new
// page after its web process ended.
void page_reset(WebKitWebView* view, Application& app);

// A fresh secret for one web view. Only the bridge of its main frame knows
// it, so a request to the IPC path that lacks it came from elsewhere (a
// sandboxed or srcdoc frame, or a script that bypassed the bridge).
std::string new_view_key() {
  unsigned char raw[16];
  for (std::size_t got = 0; got < sizeof raw;) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += std::size_t(n);
  }
  std::string key;
  for (unsigned char c : raw) key += fmt::format("{:02x}", c);
  return key;
}

// A crashed web process leaves a blank view: load the page again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer app) {
  page_reset(view, *static_cast<Application*>(app));
  webkit_web_view_reload(view);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer app) {
  if (event != WEBKIT_LOAD_STARTED) return;
  if (!g_object_get_data(G_OBJECT(view), "clv-loaded")) {
    g_object_set_data(G_OBJECT(view), "clv-loaded", GINT_TO_POINTER(1));  // the first page: nothing to free
    return;
  }
  page_reset(view, *static_cast<Application*>(app));
}

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void scheme_request(WebKitURISchemeRequest* request, gpointer app) {
  static_cast<Application*>(app)->handle_scheme_request(request);
}

// Calls a function of the page's bridge with JSON text as data, never as script.
void call_bridge(WebKitWebView* view, const char* body, GVariant* args) {
  webkit_web_view_call_async_javascript_function(view, body, -1, args, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void deliver_event(WebKitWebView* view, const std::string& event, const std::string& payload_json) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "name", "s", event.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
  call_bridge(view, "window.__CLV_IPC__ && window.__CLV_IPC__._event(name, payload);", g_variant_dict_end(&dict));
}

}  // namespace

WindowSpec WindowSpec::from_json(const ipc::Json& w) {
  WindowSpec s;
  s.label = w.value("label", s.label);
  s.url = w.value("url", s.url);
  s.title = w.value("title", s.title);
  s.width = w.value("width", s.width);
  s.height = w.value("height", s.height);
  s.min_width = w.value("minWidth", s.min_width);
  s.min_height = w.value("minHeight", s.min_height);
  s.create = w.value("create", s.create);
  return s;
}

Application::Builder::Builder() : app_(new Application()) {}

Application::Builder& Application::Builder::plugin(std::unique_ptr<Plugin> plugin) {
  app_->plugins_.push_back(std::move(plugin));
  return *this;
}

Application::Builder& Application::Builder::invoke_handler(CommandHandler handler) {
  app_->invoke_handler_ = std::move(handler);
  return *this;
}

Application::Builder& Application::Builder::setup(SetupHook hook) {
  app_->setup_ = std::move(hook);
  return *this;
}

Application::Builder& Application::Builder::on_window_event(WindowEventHandler handler) {
  app_->window_event_ = std::move(handler);
  return *this;
}

Application::Builder& Application::Builder::on_menu_event(MenuEventHandler handler) {
  app_->menu_event_ = std::move(handler);
  return *this;
}

Application::Builder& Application::Builder::automation(bool allowed) {
  app_->automation_ = allowed;
  return *this;
}

Result<std::unique_ptr<Application>> Application::Builder::build(const ipc::Json& conf, const ipc::Json& capabilities,
                                                                 AssetTable assets) {
  try {
    auto& app = *app_;
    app.conf_ = conf;
    app.capabilities_ = Capabilities::from_json(capabilities);
    app.capabilities_json_ = capabilities;
    app.assets_ = assets;
    const auto& windows = conf.at("app").at("windows");
    if (windows.empty()) return fail("the configuration has no window");
    app.main_spec_ = WindowSpec::from_json(windows.at(0));
    app.data_dir_ = make_data_dir(conf.at("identifier").get<std::string>());
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY set?)");
    // One instance per user session, named by the identifier on D-Bus; a
    // second start becomes a remote that forwards its command line.
    std::string id = conf.at("identifier").get<std::string>();
    app.gtk_app_ = g_application_id_is_valid(id.c_str())
                       ? gtk_application_new(id.c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                                                                        G_APPLICATION_HANDLES_COMMAND_LINE))
                       : gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    app.add_app_actions();

    // One persistent data store for every window: local storage is shared
    // between them and survives restarts.
    std::string webkit_dir = app.data_dir_ + "/webkit";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", webkit_dir.c_str(), "base-cache-directory", (webkit_dir + "/cache").c_str(), nullptr);
    app.web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(app.web_context_, scheme.c_str(), scheme_request, &app, nullptr);
    auto* security = webkit_web_context_get_security_manager(app.web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // The byte channel; CLV_NO_WEB_EXTENSION keeps every call on the scheme
    // (to measure or test that road).
    if (!std::getenv("CLV_NO_WEB_EXTENSION")) load_web_extension(app.web_context_);

    if (app.automation_) {
      webkit_web_context_set_automation_allowed(app.web_context_, TRUE);
      g_signal_connect(app.web_context_, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                            auto& app = *static_cast<Application*>(data);
                                            Window* main = app.window(app.main_spec_.label);
                                            return main ? main->view() : nullptr;
                                          }),
                                          data);
                       }),
                       &app);
    }

    app.plugins_.push_back(event_group());
    app.plugins_.push_back(app_group());
    app.plugins_.push_back(window_group());
    for (auto& plugin : app.plugins_) {
      auto ready = plugin->init(app);
      if (!ready) return fail(fmt::format("plugin {} failed to initialise: {}", plugin->name(), ready.error().text));
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return std::move(app_);
}

Application::~Application() {
  if (web_context_) g_object_unref(web_context_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

// The configuration's PNG icons, served from the asset table, become every
// window's icon; the desktop picks the size it draws.
void Application::set_window_icons() {
  auto bundle = conf_.find("bundle");
  if (bundle == conf_.end() || !bundle->is_object()) return;
  auto list = bundle->find("icon");
  if (list == bundle->end() || !list->is_array()) return;
  GList* icons = nullptr;
  for (const auto& path : *list) {
    if (!path.is_string() || !path.get<std::string>().ends_with(".png")) continue;
    auto asset = assets_.find("/" + path.get<std::string>());
    if (!asset) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    bool read = gdk_pixbuf_loader_write(loader, asset->bytes.data(), asset->bytes.size(), nullptr);
    read = gdk_pixbuf_loader_close(loader, nullptr) && read;
    if (GdkPixbuf* icon = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
      icons = g_list_append(icons, g_object_ref(icon));
    g_object_unref(loader);
  }
  if (!icons) return;
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

void Application::start_once() {
  if (started_) return;
  started_ = true;
  set_window_icons();
  // Setup first: a GtkApplicationWindow takes the menu bar it finds when it is built.
  if (setup_) {
    auto status = setup_(*this);
    if (!status) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   status.error().text.c_str());
      std::abort();
    }
  }
  if (main_spec_.create) {
    auto w = create_window(main_spec_);
    if (!w) std::fprintf(stderr, "calvora: %s\n", w.error().text.c_str());
  }
}

void Application::deliver_opened(std::vector<std::string> urls) {
  // Files the user handed over (command line, desktop open) may be read for
  // the run: exactly the local paths the page is given, nothing a URL naming
  // another host would resolve to here.
  for (const auto& url : urls)
    if (auto path = base::local_file_path(url)) grant_read(*path);
  if (!urls.empty() && run_event_) run_event_(*this, RunEvent{RunEvent::Opened, 0, std::move(urls)});
}

void Application::run(int argc, char** argv, RunEventHandler on_run_event) {
  run_event_ = std::move(on_run_event);
  // The first start's own command line and every later start's forwarded one.
  g_signal_connect(gtk_app_, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer data) -> int {
                     auto& app = *static_cast<Application*>(data);
                     app.start_once();
                     int argc = 0;
                     gchar** argv = g_application_command_line_get_arguments(line, &argc);
                     std::vector<std::string> urls;
                     for (int i = 1; i < argc; ++i) {
                       if (std::string_view(argv[i]) == "--automation") continue;
                       if (g_uri_peek_scheme(argv[i])) {
                         urls.push_back(argv[i]);  // a link, as given
                         continue;
                       }
                       // Relative paths are taken from the starting shell's folder.
                       GFile* file = g_application_command_line_create_file_for_arg(line, argv[i]);
                       gchar* uri = g_file_get_uri(file);
                       urls.push_back(uri);
                       g_free(uri);
                       g_object_unref(file);
                     }
                     g_strfreev(argv);
                     app.deliver_opened(std::move(urls));
                     return 0;
                   }),
                   this);
  g_signal_connect(gtk_app_, "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, gint n, const gchar*, gpointer data) {
                     auto& app = *static_cast<Application*>(data);
                     app.start_once();
                     std::vector<std::string> urls;
                     for (gint i = 0; i < n; ++i) {
                       gchar* uri = g_file_get_uri(files[i]);
                       urls.push_back(uri);
                       g_free(uri);
                     }
                     app.deliver_opened(std::move(urls));
                   }),
                   this);
  g_signal_connect(gtk_app_, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer data) { static_cast<Application*>(data)->start_once(); }),
                   this);
  // The primary instance starts its main page at once: the web process starts
  // and loads while the setup hook and the window are built. A second start
  // (a remote) only hands its arguments over and starts none.
  if (main_spec_.create && g_application_register(G_APPLICATION(gtk_app_), nullptr, nullptr) &&
      !g_application_get_is_remote(G_APPLICATION(gtk_app_)))
    early_view_ = new_view(main_spec_);
  // A session's end (logout, shutdown, the X server gone) quits as the menu's
  // Quit does, so the run ends through its exit steps with code 0.
  session_end_ = [this] { exit(0); };
  end_with_session(&session_end_);
  int status = g_application_run(G_APPLICATION(gtk_app_), argc, argv);
  // A second start has handed its arguments over: it ends with the running
  // instance's answer and touches nothing else.
  int code = started_ ? exit_code_ : status;
  if (run_event_) run_event_(*this, RunEvent{RunEvent::Exit, code, {}});
  std::fflush(nullptr);
  // Windows, web processes and runtime threads go with the process; nothing
  // below this point may still touch them.
  _exit(code);
}

namespace {

// A press mutes the view's tooltips until the pointer moves on: a button
// that opens a menu would otherwise show its tooltip over the menu once the
// delay runs out, since WebKit keeps the title it saw before the press.
struct TooltipMute {
  bool on = false;
  double x = 0, y = 0;
};

constexpr double kMoveOnPx = 4;  // a hand's tremor is no move

gboolean mute_on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* m = static_cast<TooltipMute*>(data);
  m->on = true;
  m->x = e->x;
  m->y = e->y;
  return FALSE;
}

gboolean unmute_on_move(GtkWidget*, GdkEventMotion* e, gpointer data) {
  auto* m = static_cast<TooltipMute*>(data);
  if (m->on && (std::abs(e->x - m->x) > kMoveOnPx || std::abs(e->y - m->y) > kMoveOnPx)) m->on = false;
  return FALSE;
}

gboolean no_tooltip_while_muted(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer data) {
  if (static_cast<TooltipMute*>(data)->on) g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

void mute_tooltips_after_press(GtkWidget* view) {
  auto* mute = new TooltipMute;
  g_object_set_data_full(G_OBJECT(view), "clv-tooltip-mute", mute, [](gpointer p) { delete static_cast<TooltipMute*>(p); });
  g_signal_connect(view, "button-press-event", G_CALLBACK(mute_on_press), mute);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(unmute_on_move), mute);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(no_tooltip_while_muted), mute);
}

// The window's own background, seen before the page's first frame, is the
// page's black: the theme's light grey would flash white at every start.
void paint_window_dark(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

WebKitWebView* Application::new_view(const WindowSpec& spec) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string key = new_view_key();
  std::string script = "window.__CLV_IPC_LABEL__ = " + ipc::Json(spec.label).dump() + ";\nwindow.__CLV_IPC_KEY__ = \"" +
                       key + "\";\n" + std::string(bridge_script());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  if (std::getenv("CLV_WEB_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  g_object_ref_sink(view);
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  mute_tooltips_after_press(GTK_WIDGET(view));
  attach_byte_channel(*this, view);
  attach_file_drop(*this, view, spec.label);
  // The page's own background from the first frame on, never a white flash.
  GdkRGBA background{0, 0, 0, 1};
  webkit_web_view_set_background_color(view, &background);
  g_object_set_data_full(G_OBJECT(view), "clv-label", g_strdup(spec.label.c_str()), g_free);
  g_object_set_data_full(G_OBJECT(view), "clv-key", g_strdup(key.c_str()), g_free);

  std::string url = std::string(kOrigin) + "/" + spec.url;
  webkit_web_view_load_uri(view, url.c_str());
  return view;
}

Result<Window*> Application::create_window(const WindowSpec& spec) {
  if (windows_.contains(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
  auto w = std::make_unique<Window>();
  w->label_ = spec.label;

  GtkWidget* window = gtk_application_window_new(gtk_app_);
  paint_window_dark(window);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }

  // The main window's view has been loading since the start (see run()).
  WebKitWebView* view = nullptr;
  if (early_view_ && spec.label == main_spec_.label) std::swap(view, early_view_);
  if (!view) view = new_view(spec);
  add_window_actions(window, view);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  repaint_view_whole(window);
  g_object_unref(view);  // the window holds it now

  w->window_ = window;
  w->view_ = view;
  g_object_set_data_full(G_OBJECT(window), "clv-label", g_strdup(spec.label.c_str()), g_free);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto& app = *static_cast<Application*>(data);
                     if (app.window_event_)
                       app.window_event_(app, static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "clv-label")),
                                         WindowEvent::Focused);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto& app = *static_cast<Application*>(data);
                     app.window_destroyed(static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "clv-label")));
                   }),
                   this);

  if (!spec.focus_on_map) {
    // GTK then gives the window a user time of 0, which tells the window
    // manager not to focus it; once shown, it takes the focus as any other.
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                       gtk_window_set_focus_on_map(GTK_WINDOW(widget), TRUE);
                       return FALSE;
                     }),
                     nullptr);
  }
  gtk_widget_show_all(window);
  Window* raw = w.get();
  windows_.emplace(spec.label, std::move(w));
  return raw;
}

namespace {

void page_reset(WebKitWebView* view, Application& app) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "clv-label"));
  if (label) app.page_reset(label);
}

}  // namespace

void Application::page_reset(const std::string& label) {
  if (window_event_) window_event_(*this, label, WindowEvent::PageReset);
}

bool Application::has_focus(const std::string& label) {
  Window* w = window(label);
  return w && gtk_window_is_active(GTK_WINDOW(w->widget()));
}

void Application::window_destroyed(const std::string& label) {
  windows_.erase(label);
  if (window_event_) window_event_(*this, label, WindowEvent::Destroyed);
}

Window* Application::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

void Application::exit(int code) {
  post_to_main([this, code] {
    exit_code_ = code;
    if (run_event_) run_event_(*this, RunEvent{RunEvent::ExitRequested, code, {}});
    g_application_quit(G_APPLICATION(gtk_app_));
  });
}

void Application::emit(const std::string& event, const ipc::Json& payload) {
  post_to_main([this, event, text = payload.dump(-1, ' ', false, ipc::Json::error_handler_t::replace)] {
    for (auto& [label, w] : windows_) deliver_event(w->view(), event, text);
  });
}

void Application::emit_to(const std::string& label, const std::string& event, const ipc::Json& payload) {
  post_to_main([this, label, event, text = payload.dump(-1, ' ', false, ipc::Json::error_handler_t::replace)] {
    if (Window* w = window(label)) deliver_event(w->view(), event, text);
  });
}

void Application::send_to_channel(const std::string& label, std::uint64_t channel, const ipc::Json& message) {
  post_to_main([this, label, channel, text = message.dump(-1, ' ', false, ipc::Json::error_handler_t::replace)] {
    Window* w = window(label);
    if (!w) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "id", "d", static_cast<double>(channel));
    g_variant_dict_insert(&dict, "message", "s", text.c_str());
    call_bridge(w->view(), "window.__CLV_IPC__ && window.__CLV_IPC__._channel(id, message);",
                g_variant_dict_end(&dict));
  });
}

bool Application::has_window(const std::string& label) {
  // Windows change only on the main thread; other threads ask it.
  if (g_main_context_is_owner(g_main_context_default())) return windows_.contains(label);
  std::promise<bool> answer;
  auto result = answer.get_future();
  post_to_main([&] { answer.set_value(windows_.contains(label)); });
  return result.get();
}

void Application::post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

}  // namespace clv::shell
