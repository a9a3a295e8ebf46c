// Decoding of named arguments, with the dispatcher's English error texts:
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"

namespace clv::ipc {

Failure invalid_args(const Call& call, std::string_view key, std::string_view reason);

// Members one object of the arguments may hold: far above any object the page
// sends (tens of members), and a bound on what one call's names may cost.
inline constexpr std::size_t kMaxArgMembers = 10000;

// The named arguments of `command` from the text the page sent, decoded in
// time linear in the text. A member given twice in any object fails with
// "duplicate field `{}`", wrapped for the top-level argument it lies in, so no
// argument is read with a value the page did not mean; an object of more than
// kMaxArgMembers members fails with "an object of more than {} members"; text
// that is not JSON fails as the framework says.
Result<Json> parse_args(std::string_view command, std::string_view text);

// The JSON reader's description of a value, as in "invalid type: {found}, expected {kind}":
// `string "x"`, `integer `5``, `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string describe_json(const Json& value);
Failure invalid_type(const Call& call, std::string_view key, const Json& found, std::string_view expected);
Failure invalid_value(const Call& call, std::string_view key, const Json& found, std::string_view expected);

// The member under `key`, or the missing-key / bytes-payload failure.
Result<const Json*> arg_value(const Call& call, std::string_view key);
// The member under `key` when present and not null; none otherwise (a bytes
// payload still fails).
Result<const Json*> arg_optional_value(const Call& call, std::string_view key);

Result<std::string> arg_text(const Call& call, std::string_view key);
Result<std::optional<std::string>> arg_optional_text(const Call& call, std::string_view key);
Result<bool> arg_bool(const Call& call, std::string_view key);
Result<std::uint64_t> arg_count(const Call& call, std::string_view key);
Result<std::uint16_t> arg_port(const Call& call, std::string_view key);
Result<std::vector<std::string>> arg_texts(const Call& call, std::string_view key);

// The calling window's label, or the framework's failure for a web view without a window.
Result<std::string> calling_window_label(const Call& call);

}  // namespace clv::ipc
