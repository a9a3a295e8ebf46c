#include "shell/session_end.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

namespace clv::shell {

namespace {

using End = std::function<void()>;

gboolean on_signal(gpointer data) {
  (*static_cast<const End*>(data))();
  return G_SOURCE_CONTINUE;
}

void on_display_closed(GdkDisplay*, gboolean, gpointer data) { (*static_cast<const End*>(data))(); }

// GDK's own handler of a lost X connection ends the process at once with
// status 1. This one returns, so Xlib marks the connection broken (every
// later call on it does nothing) and calls the exit handler below.
int on_connection_lost(Display*) { return 0; }

void on_connection_exit(Display*, void* data) {
  std::fputs("calvora: the display has gone; ending the run\n", stderr);
  (*static_cast<const End*>(data))();
}

}  // namespace

void end_with_session(End* end) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(sig, on_signal, end);
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  g_signal_connect(display, "closed", G_CALLBACK(on_display_closed), end);
  if (GDK_IS_X11_DISPLAY(display)) {
    XSetIOErrorHandler(on_connection_lost);
    XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), on_connection_exit, end);
  }
}

}  // namespace clv::shell
