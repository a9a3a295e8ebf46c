// The remote DICOM node as the page names it, its checks, and the checks of
// identifiers and addresses shared by every PACS command. All pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/call.h"
#include "ipc/result.h"

namespace clv::node {

// The node as sent; member order is also the order of its array form.
struct NodeArgs {
  std::string aet;
  std::string host;
  std::uint16_t port = 0;
  std::string retrieve;
  std::string ownAet;
};

// The node after validate_node: trimmed texts, a usable port.
struct ValidNode {
  std::string aet;
  std::string host;
  std::string own_aet;
  std::uint16_t port = 0;
  bool is_move = false;
};

// The named argument `node` of a call, with the dispatcher's failure texts
// ("invalid args `node` for command `{}`: {}").
Result<NodeArgs> read_node_arg(const ipc::Call& call);
// A node from an already-read JSON value; the failure is the reader's bare
// reason, without the dispatcher's wrapper.
Result<NodeArgs> node_from_json(const ipc::Json& value);
// A node from JSON text (a request header); failures are the reader's own
// texts, ending in " at line {} column {}" where the position is known.
Result<NodeArgs> parse_node_json(std::string_view text);

// Port, then AE title, host and own AE title; the first failure is the Thai text.
Result<ValidNode> validate_node(NodeArgs node);
// The trimmed title (1 to 16 printable ASCII bytes, no backslash) or the Thai failure text.
Result<std::string> check_ae_title(std::string_view title);
// The trimmed host, or "ที่อยู่ PACS ไม่ถูกต้อง: \"{first 40 characters}\"".
Result<std::string> check_node_host(std::string_view host);

// 1 to 253 bytes of ASCII letters, digits, "-", "." and ":" (the text as given).
bool is_valid_host(std::string_view host);
// 1 to 64 bytes of dot-separated, non-empty runs of ASCII digits, at least one dot.
bool is_valid_uid(std::string_view uid);
// "UID ไม่ถูกต้อง: " and the refused text cut to 70 characters.
std::string bad_uid_text(std::string_view uid);

// `text` without leading and trailing Unicode white space.
std::string_view trim_space(std::string_view text);
// The first `n` characters of UTF-8 text, never cutting a character in two.
std::string_view cut_chars(std::string_view text, std::size_t n);
// The number of characters of UTF-8 text.
std::size_t count_chars(std::string_view text);

}  // namespace clv::node
