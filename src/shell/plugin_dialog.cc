#include <gtk/gtk.h>

#include "ipc/args.h"
#include "shell/plugins.h"

namespace clv::shell {

namespace {

struct Pending {
  ipc::Responder respond;
  bool multiple = false;
  bool save = false;
  Application* app = nullptr;
};

void add_filters(GtkFileChooser* chooser, const ipc::Json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    for (const auto& ext : f.value("extensions", ipc::Json::array())) {
      if (!ext.is_string()) continue;
      std::string e = ext.get<std::string>();
      gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  ipc::Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    ipc::Json paths = ipc::Json::array();
    for (GSList* f = files; f; f = f->next) {
      // What the user picked to open may be read for the rest of the run.
      if (!pending->save) pending->app->grant_read(static_cast<const char*>(f->data));
      paths.push_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    if (pending->multiple) {
      answer = paths;
    } else if (!paths.empty()) {
      answer = paths[0];
    }
  }
  pending->respond.json(answer);
  delete pending;
  g_object_unref(dialog);
}

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(Application& app, std::string_view command, ipc::Call& call) override {
    if (command != "open" && command != "save") return false;
    const auto* body = std::get_if<ipc::Json>(&call.body);
    ipc::Json args = body && body->is_object() ? *body : ipc::Json::object();
    bool save = command == "save";
    bool directory = !save && args.value("directory", false);
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWindow* parent = nullptr;
    if (call.label)
      if (Window* w = app.window(*call.label)) parent = GTK_WINDOW(w->widget());
    std::string title = args.value("title", std::string());
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    auto* pending = new Pending{call.respond, !save && args.value("multiple", false), save, &app};
    gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto d = args.find("defaultPath"); d != args.end() && d->is_string()) {
      std::string p = d->get<std::string>();
      if (save && p.find('/') == std::string::npos) {
        gtk_file_chooser_set_current_name(chooser, p.c_str());
      } else if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else if (save) {
        gtk_file_chooser_set_filename(chooser, p.c_str());
        gchar* base = g_path_get_basename(p.c_str());
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(base);
      }
    }
    add_filters(chooser, args);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace clv::shell
