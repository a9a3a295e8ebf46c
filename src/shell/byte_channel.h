// The application's side of the byte channel: commands that the page's
// web-process extension sends as user messages, answered with JSON text or a
// descriptor holding the bytes (see byte_channel_wire.h).
#pragma once

#include <optional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace clv::shell {

class Application;

// Points WebKit at the extension's folder beside the executable. WebKit loads
// every module in that folder, so it is used only when it is a real folder
// that nobody but its owner (this user or root) can write; false otherwise,
// and the page then keeps to the URL scheme.
bool load_web_extension(WebKitWebContext* context);

// Answers the calls of this view's pages; each answer goes only to the
// document that asked, never to one loaded since.
void attach_byte_channel(Application& app, WebKitWebView* view);

}  // namespace clv::shell
