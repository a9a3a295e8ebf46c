// Files dragged onto a web view from another program become the window's
// "drag-drop" event: {type: "enter" | "over" | "leave" | "drop", paths,
// position}. The framework takes such drags from WebKit (the page never sees
// them as DOM drags) and grants every dropped path to the read scope before
// the page hears of the drop. Drags that start inside the application stay
// the page's own HTML drags.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/file_drop.h"

#include "shell/application.h"

namespace clv::shell {

namespace {

constexpr const char* kDropEvent = "drag-drop";
constexpr const char* kUriList = "text/uri-list";

// One drag from outside over one view. GTK reports the leaving before the
// drop, so a leave is only told once the main loop has shown that no drop
// followed it.
struct DropState {
  Application* app = nullptr;
  std::string label;
  GdkDragContext* context = nullptr;  // held while the drag is over the view
  bool have_paths = false;
  bool entered = false;   // the page was told "enter"
  bool dropping = false;  // dropped before the paths arrived
  guint drop_time = 0;
  std::vector<std::string> paths;
  int x = 0;
  int y = 0;
  guint leave_source = 0;

  void reset() {
    if (leave_source) g_source_remove(leave_source);
    leave_source = 0;
    if (context) g_object_unref(context);
    context = nullptr;
    have_paths = entered = dropping = false;
    paths.clear();
  }
  ~DropState() { reset(); }
};

// A drag from another program that carries a list of URIs.
bool outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  GdkAtom uris = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uris) return true;
  return false;
}

// The local paths of a URI list; other URIs (web links, remote files) are left out.
std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*u, &host, nullptr);
    bool local = path && (!host || g_ascii_strcasecmp(host, "localhost") == 0 ||
                          g_ascii_strcasecmp(host, g_get_host_name()) == 0);
    if (local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return paths;
}

void tell(DropState& s, const char* type, bool with_paths) {
  ipc::Json payload = {{"type", type},
                       {"paths", with_paths ? ipc::Json(s.paths) : ipc::Json::array()},
                       {"position", {{"x", s.x}, {"y", s.y}}}};
  s.app->emit_to(s.label, kDropEvent, payload);
}

void finish_drop(DropState& s) {
  bool any = !s.paths.empty();
  if (any) {
    for (const auto& p : s.paths) s.app->grant_read(p);
    tell(s, "drop", true);
  } else if (s.entered) {
    tell(s, "leave", false);
  }
  gtk_drag_finish(s.context, any, FALSE, s.drop_time);
  s.reset();
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (s.context != context) {
    if (!outside_file_drag(context)) return FALSE;  // WebKit's own drag handling
    s.reset();
    s.context = GDK_DRAG_CONTEXT(g_object_ref(context));
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  }
  if (s.leave_source) g_source_remove(s.leave_source);
  s.leave_source = 0;
  s.x = x;
  s.y = y;
  bool refuse = s.have_paths && s.paths.empty();
  gdk_drag_status(context, refuse ? GdkDragAction(0) : GDK_ACTION_COPY, time);
  if (s.entered) tell(s, "over", false);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
             gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (s.context != context) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  s.paths = local_paths(selection);
  s.have_paths = true;
  if (s.dropping) {
    finish_drop(s);
    return;
  }
  if (!s.paths.empty()) {
    s.entered = true;
    tell(s, "enter", true);
  }
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (s.context != context) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (s.leave_source || s.dropping) return;
  s.leave_source = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto& s = *static_cast<DropState*>(data);
        s.leave_source = 0;
        if (s.entered) tell(s, "leave", false);
        s.reset();
        return G_SOURCE_REMOVE;
      },
      &s);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (s.context != context) return FALSE;
  if (s.leave_source) g_source_remove(s.leave_source);
  s.leave_source = 0;
  s.x = x;
  s.y = y;
  s.drop_time = time;
  if (s.have_paths) {
    finish_drop(s);
  } else {
    s.dropping = true;  // the list asked for on entry is on its way; its arrival ends the drop
  }
  return TRUE;
}

}  // namespace

void attach_file_drop(Application& app, WebKitWebView* view, const std::string& label) {
  auto* s = new DropState{};
  s->app = &app;
  s->label = label;
  g_object_set_data_full(G_OBJECT(view), "clv-file-drop", s, [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), s);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), s);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), s);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), s);
}

}  // namespace clv::shell
