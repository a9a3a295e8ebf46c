// The one way data goes to the maker: an HTTPS POST of a JSON object to the
// feedback endpoint, answered as accepted, refused (400) or failed.
#pragma once

#include <string>
#include <variant>

#include "ipc/call.h"
#include "runtime/task.h"

namespace clv::online {

// The platform text this build reports to the maker (feedback, usage status
// and reports).
inline constexpr std::string_view kPlatformText = "linux-x64";

inline constexpr std::string_view kFeedbackPath = "/calvora/license/feedback.php";
inline constexpr std::string_view kNoConnectionText = "ต่อ server ไม่ได้: ตรวจอินเทอร์เน็ตแล้วลองใหม่";
inline constexpr std::string_view kTooOftenText = "ส่งบ่อยเกินไป: ลองใหม่ในอีก 1 ชั่วโมง";

// The server took the request; its whole answer object, `ok` included.
struct Accepted {
  ipc::Json answer;
};
// The server answered 400; each caller words this itself.
struct Refused {};
// Anything else, with the text for the user.
struct PostFailed {
  std::string text;
};

using MakerPostResult = std::variant<Accepted, Refused, PostFailed>;

// "https://{maker host}/calvora/license/feedback.php".
std::string feedback_url();

// The body as it goes out: compact, object members in byte order of their keys.
std::string maker_body_text(const ipc::Json& body);

// One POST on a fresh connection, 20 s for the whole exchange, never retried.
// Runs the transfer on the blocking pool; holds no lock of the caller's.
rt::Task<MakerPostResult> post_to_maker_server(ipc::Json body);

// The blocking transfer itself, for `url` trusting `ca_file` (empty: the
// system's store).
MakerPostResult blocking_maker_post(const std::string& url, const std::string& ca_file, const std::string& body);

}  // namespace clv::online
