// What the page's web process and the application say to each other over
// WebKit's user messages: one call message per command and one reply. Shared
// by the web-process extension and the application, so both read the same
// names and shapes.
#pragma once

#include <cstdint>

namespace clv::shell::wire {

// The page's command: parameters "(sss)" = command name, arguments as JSON
// text, request headers as a JSON object. With a descriptor in the message's
// list, that sealed memfd holds the raw body and the arguments text is empty.
inline constexpr const char* kCallMessage = "clv-call";
inline constexpr const char* kCallType = "(sss)";

// The reply: parameters "(ustt)" = kind, text, offset, length. Bytes lie in
// the descriptor at index kReplyFd from `offset`, `length` long.
inline constexpr const char* kReplyType = "(ustt)";
inline constexpr int kReplyFd = 0;
enum ReplyKind : std::uint32_t {
  kJson = 0,     // text: the answer as JSON
  kFailure = 1,  // text: the failure text for the user
  kBytes = 2,    // the descriptor's range
};

// The page-side function the extension puts on the main frame's window,
// which the bridge takes away before the page's own scripts run.
inline constexpr const char* kPageFunction = "__CLV_CALL__";

// The page-side function that collects the page's garbage at once (after it
// let go of a study), taken away by the bridge like kPageFunction.
inline constexpr const char* kCollectFunction = "__CLV_COLLECT__";

}  // namespace clv::shell::wire
