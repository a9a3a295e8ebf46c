/*
 * Two plugins that answer page calls. The clipboard plugin puts text or a decoded picture on the
 * system CLIPBOARD and answers with null, and the updater plugin takes no command. Each handle
 * returns true once it owns the call and false for a command it does not know.
 */
#include <gtk/gtk.h>

#include "ipc/args.h"
#include "shell/plugins.h"

namespace clv::shell {

namespace {

class ClipboardPlugin : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }

  bool handle(Application&, std::string_view command, ipc::Call& call) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (command == "write_text") {
      auto text = ipc::arg_text(call, "text");
      // The comma operator sends the failure and still returns true, because the command was this
      // plugin's even though its argument was bad.
      if (!text) return call.respond.fail(text.error().text), true;
      gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
      // Asks a clipboard manager, if one runs, to keep a copy, so the data can outlive the
      // application.
      gtk_clipboard_store(clipboard);
      call.respond.json(nullptr);
      return true;
    }
    if (command == "write_image") {
      auto* png = std::get_if<Bytes>(&call.body);
      if (!png) return call.respond.fail("write_image takes the picture's PNG bytes as the body"), true;
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      GError* error = nullptr;
      // Close finishes the decoding and reports a truncated picture. It runs only if the write
      // succeeded, because && stops at the first failure.
      bool ok = gdk_pixbuf_loader_write(loader, png->data(), png->size(), &error) &&
                gdk_pixbuf_loader_close(loader, &error);
      if (!ok) {
        // Either step may fail without setting an error, so a fixed reason stands in.
        std::string why = error ? error->message : "unreadable image";
        g_clear_error(&error);
        g_object_unref(loader);
        call.respond.fail("the image could not be read: " + why);
        return true;
      }
      // Set before the loader is released, because the loader owns the pixbuf until the clipboard
      // has taken it.
      gtk_clipboard_set_image(clipboard, gdk_pixbuf_loader_get_pixbuf(loader));
      gtk_clipboard_store(clipboard);
      g_object_unref(loader);
      call.respond.json(nullptr);
      return true;
    }
    return false;
  }
};

class UpdaterPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Claims no command, so every call to it gets false.
  bool handle(Application&, std::string_view, ipc::Call&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }
std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace clv::shell
