// Feedback messages to the maker.
#pragma once

#include <string>
#include <string_view>

#include "app/commands.h"
#include "ipc/call.h"

namespace clv::online {

inline constexpr std::size_t kMaxFeedbackCharacters = 2000;
inline constexpr std::size_t kMaxContactCharacters = 100;

// The server's reference as shown to the user: its first 12 ASCII letters and
// digits; empty when `ref` is missing or not a text.
std::string feedback_reference(const ipc::Json& answer);

// Arguments `kind`, `text`, `contact`: sends the message; answers the reference.
rt::Task<app::CommandResult> feedback_send(ipc::Call call);

}  // namespace clv::online
