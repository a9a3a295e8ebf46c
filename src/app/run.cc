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
#include "app/state.h"
#include "app/usage_record.h"
#include "improve/store.h"
#include "windows/window_events.h"
#include "shell/application.h"
#include "shell/plugins.h"

namespace clv::app {

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
  std::optional<AppConfig> config;
  std::string error;
};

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
  pthread_join(thread, nullptr);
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

  // Files and links given on the command line are opened at start. The
  // tests start the program with --automation to drive it through WebKitWebDriver.
  auto opened = std::make_shared<Opened>();
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--automation") {
      automation = true;
    } else if (arg.starts_with("calvora:") || arg.starts_with("/")) {
      opened->paths.push_back(arg);
    } else {
      std::error_code ec;
      auto absolute = std::filesystem::absolute(arg, ec);
      opened->paths.push_back(ec ? arg : absolute.lexically_normal().string());
    }
  }

  shell::Application::Builder builder;
  builder.plugin(shell::fs_plugin())
      .plugin(shell::dialog_plugin())
      .plugin(shell::clipboard_plugin())
      .plugin(shell::updater_plugin())
      .manage(opened)
      .manage(std::make_shared<Pending>())
      .on_window_event([](shell::Application& app, const std::string& label, shell::WindowEvent event) {
        if (event == shell::WindowEvent::Destroyed) windows::on_window_destroyed(app, label);
      })
      .invoke_handler([](ipc::Call& call) { return dispatch_ipc_command(call); })
      .setup([](shell::Application& app) -> Status {
        if (!app.data_dir().empty())
          (void)start_usage_record(app.data_dir(), app.config().value("version", std::string()));
        auto monitor = std::make_shared<windows::SideButtonMonitor>();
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
  (*app)->run([](shell::Application&, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Exit) improve::mark_clean_exit();
  });
}

}  // namespace clv::app
