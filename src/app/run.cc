/*
 * Starts the application. It builds the embedded configuration on a dedicated large-stack thread,
 * assembles the shell application with its plugins, shared states and handlers, then runs its
 * event loop. Window events keep the focus record and the opened-document queues in step with
 * windows as they come and go. Invoke calls go to the command dispatcher, and run events either
 * mark a clean exit or queue opened URLs.
 */
#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/config.h"
#include "app/dispatch.h"
#include "windows/side_buttons.h"
#include "app/menus.h"
#include "app/opened.h"
#include "app/state.h"
#include "app/usage_record.h"
#include "improve/store.h"
#include "windows/focus.h"
#include "windows/window_events.h"
#include "shell/application.h"
#include "shell/plugins.h"
#include "shell/settings_backend.h"

namespace clv::app {

namespace {

// 8 MiB, the size the failure message below names.
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
  std::optional<AppConfig> config;
  std::string error;
};

// An exception escaping a thread function would end the process, so it is caught here and stored
// as text for the joining thread.
void* build_config_thread(void* arg) {
  pthread_setname_np(pthread_self(), "config");
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->config = build_config();
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// The configuration is built once, on a thread of its own with a large stack.
AppConfig configuration() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  ConfigJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_config_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  // The join keeps job, which lives on this stack, valid for the thread's whole run and makes its
  // fields readable here.
  pthread_join(thread, nullptr);
  // An empty config after the join means build_config threw; the run ends with status 101 and the
  // caught text.
  if (!job.config) {
    std::fprintf(stderr, "the generated configuration failed during its creation: %s\n", job.error.c_str());
    std::exit(101);
  }
  return std::move(*job.config);
}

}  // namespace

void run(int argc, char** argv) {
  // Window placement on the monitors needs X11 (XWayland under Wayland).
  setenv("GDK_BACKEND", "x11", 0);
  shell::settings_in_memory_without_session_bus();

  // Files and links on the command line reach the run-event handler. The
  // tests start the program with --automation to drive it through WebKitWebDriver.
  bool automation = false;
  // Only the flag's presence matters here; argv is still passed whole to run below.
  for (int i = 1; i < argc; ++i) automation = automation || std::string_view(argv[i]) == "--automation";

  shell::Application::Builder builder;
  builder.plugin(shell::fs_plugin())
      .plugin(shell::dialog_plugin())
      .plugin(shell::clipboard_plugin())
      .plugin(shell::updater_plugin())
      .manage(std::make_shared<Opened>())
      .manage(std::make_shared<Pending>())
      .on_window_event([](shell::Application& app, const std::string& label, shell::WindowEvent event) {
        switch (event) {
          case shell::WindowEvent::Focused:
            windows::remember_focused(label);
            break;
          case shell::WindowEvent::Destroyed:
            // This window's untaken documents move back to the common queue, so the next page can
            // take them.
            release_opened(app, label);
            windows::on_window_destroyed(app, label);
            break;
          case shell::WindowEvent::PageReset:
            windows::free_window_state(app, label);
            break;
        }
      })
      .on_menu_event([](shell::Application& app, const std::string& id) { on_menu_event(app, id); })
      .invoke_handler([](ipc::Call& call) { return dispatch_ipc_command(call); })
      .setup([](shell::Application& app) -> Status {
        // The usage record starts only when there is a data folder, and its failure is ignored; a
        // menu failure ends setup with that status.
        if (!app.data_dir().empty())
          (void)start_usage_record(app.data_dir(), app.config().value("version", std::string()));
        auto menus = build_app_menus(app);
        if (!menus) return menus;
        auto monitor = std::make_shared<windows::SideButtonMonitor>();
        // The monitor is shared into the callback, so it lives as long as the callback does. The
        // returned flag tells the shell whether to swallow the input.
        app.set_input_monitor([&app, monitor](const shell::InputEvent& input) {
          auto outcome = monitor->on_input(input);
          for (const auto& e : outcome.events) emit_side_button(app, input.label, e);
          return outcome.swallow;
        });
        return done();
      })
      .automation(automation);

  AppConfig config = configuration();
  auto app = builder.build(config.conf, config.capabilities, shell::embedded_assets());
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().text.c_str());
    std::abort();
  }
  (*app)->run(argc, argv, [](shell::Application& app, const shell::RunEvent& event) {
    switch (event.kind) {
      case shell::RunEvent::Exit:
        // This marks the run as cleanly ended for the usage statistics, as restart_app does before
        // it exits.
        improve::mark_clean_exit();
        break;
      case shell::RunEvent::Opened:
        on_opened(app, event.urls);
        break;
      case shell::RunEvent::ExitRequested:
        break;
    }
  });
}

}  // namespace clv::app
