#include <gtk/gtk.h>

#include <string_view>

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

// Where the chooser starts. An open dialog without a folder to start in
// starts in the home folder: GTK would start it in "Recent", where typing
// searches instead of opening the location entry. A folder chooser shows its
// folder selected among its siblings.
void place_chooser(GtkFileChooser* chooser, const std::string& path, bool save, bool directory) {
  const bool folder = !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
  if (!save) {
    if (folder && directory) {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    } else {
      gtk_file_chooser_set_current_folder(chooser, folder ? path.c_str() : g_get_home_dir());
    }
  } else if (!path.empty() && path.find('/') == std::string::npos) {
    gtk_file_chooser_set_current_name(chooser, path.c_str());
  } else if (folder) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (!path.empty()) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
    gchar* base = g_path_get_basename(path.c_str());
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(base);
  }
}

// GTK completes a folder name typed in a folder chooser with a "/", and
// Enter on "folder/" goes into the folder and answers its first subfolder.
// Enter answers the folder typed: trailing slashes go first.
gboolean on_folder_chooser_key(GtkWidget* window, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter) {
    return FALSE;
  }
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (!focus || !GTK_IS_ENTRY(focus)) return FALSE;
  std::string_view text = gtk_entry_get_text(GTK_ENTRY(focus));
  std::string_view kept = text;
  while (kept.size() > 1 && kept.back() == '/') kept.remove_suffix(1);
  // "/" and "~/" name their folder only with the slash.
  if (kept.size() < text.size() && kept != "~") {
    gtk_editable_delete_text(GTK_EDITABLE(focus), static_cast<gint>(g_utf8_strlen(kept.data(), static_cast<gssize>(kept.size()))), -1);
  }
  return FALSE;  // GTK goes on to answer the entry
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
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
  gtk_widget_destroy(GTK_WIDGET(dialog));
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
    // GTK's own dialog (what GtkFileChooserNative shows without a portal), so
    // that the folder chooser's Enter can be looked at.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    auto* pending = new Pending{call.respond, !save && args.value("multiple", false), save, &app};
    gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string start;
    if (auto d = args.find("defaultPath"); d != args.end() && d->is_string()) start = d->get<std::string>();
    place_chooser(chooser, start, save, directory);
    add_filters(chooser, args);
    if (directory) g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_folder_chooser_key), nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace clv::shell
