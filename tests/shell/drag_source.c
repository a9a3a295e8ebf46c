/* A drag source for the desktop tests: a small window at a given place whose
 * drag offers the given URIs as text/uri-list, so xdotool can make a real
 * XDND drag onto another program. Usage: drag_source X Y URI...
 * Prints "ready" once mapped and "end" when a drag has ended. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gchar **uris;

static void on_get(GtkWidget *w, GdkDragContext *c, GtkSelectionData *data, guint info, guint time, gpointer u) {
  (void)w; (void)c; (void)info; (void)time; (void)u;
  gtk_selection_data_set_uris(data, uris);
}

static void on_end(GtkWidget *w, GdkDragContext *c, gpointer u) {
  (void)w; (void)c; (void)u;
  puts("end");
  fflush(stdout);
}

static gboolean on_mapped(GtkWidget *w, GdkEvent *e, gpointer u) {
  (void)w; (void)e; (void)u;
  puts("ready");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: drag_source X Y URI...\n");
    return 2;
  }
  uris = argv + 3; /* argv ends with NULL */
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "clv-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(win), 120, 120);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[1]), atoi(argv[2]));
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
