/* The reference for launch to first paint: the least a WebKitGTK 4.1 program
 * does to show a page. A GTK window of the viewer's size holding one web view
 * that loads the local page given as the last argument; WebKitWebDriver may
 * drive it (it is started with --automation), as it drives the viewer.
 *
 *   bare-webview [--automation] file:///path/page.html
 */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView *view;

static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer data) {
  (void)session;
  (void)data;
  return view;
}

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer data) {
  (void)context;
  (void)data;
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char **argv) {
  gboolean automation = FALSE;
  const char *uri = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--automation") == 0)
      automation = TRUE;
    else
      uri = argv[i];
  }
  if (!uri) {
    g_printerr("usage: bare-webview [--automation] URI\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                      automation, NULL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(view, uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
