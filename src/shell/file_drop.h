// Files dropped on a window from other programs, told to its page as the
// "drag-drop" event (see file_drop.cc).
#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace clv::shell {

class Application;

void attach_file_drop(Application& app, WebKitWebView* view, const std::string& label);

}  // namespace clv::shell
