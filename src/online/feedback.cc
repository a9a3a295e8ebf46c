/*
 * Sends a user's feedback message to the maker's server and turns the server's answer into a short
 * reference. feedback_send reads kind, text and contact from the call, then trims and
 * length-checks them. It posts one JSON body through post_to_maker_server and maps the outcomes:
 * Refused to a fixed Thai text, PostFailed to its own text, and Accepted to the reference made by
 * feedback_reference.
 */
#include "online/feedback.h"

#include <array>
#include <fmt/format.h>

#include "ipc/args.h"
#include "online/maker_server.h"
#include "online/unicode_text.h"

namespace clv::online {

namespace {

// The only kinds the server is sent; anything else is refused before posting.
constexpr std::array<std::string_view, 3> kKinds = {"problem", "idea", "other"};
constexpr std::size_t kReferenceLength = 12;
constexpr std::string_view kEmptyText = "พิมพ์ข้อความก่อนส่ง";
constexpr std::string_view kTooLongTemplate = "ข้อความยาวเกินไป (ไม่เกิน {} ตัวอักษร)";
constexpr std::string_view kRefusedText = "server ไม่รับข้อมูลนี้";

bool is_kind(std::string_view kind) {
  for (auto k : kKinds)
    if (k == kind) return true;
  return false;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Keeps only the ASCII letters and digits of the server's ref, in order, and stops at 12. For
// example, "AB-12 cd_34xyz99" gives "AB12cd34xyz9".
std::string feedback_reference(const ipc::Json& answer) {
  std::string ref;
  auto it = answer.find("ref");
  if (it == answer.end() || !it->is_string()) return ref;
  for (char c : it->get_ref<const std::string&>()) {
    if (!is_ascii_alnum(c)) continue;
    ref.push_back(c);
    if (ref.size() == kReferenceLength) break;
  }
  return ref;
}

rt::Task<app::CommandResult> feedback_send(ipc::Call call) {
  auto kind = ipc::arg_text(call, "kind");
  if (!kind) co_return kind.error();
  auto text = ipc::arg_text(call, "text");
  if (!text) co_return text.error();
  auto contact = ipc::arg_text(call, "contact");
  if (!contact) co_return contact.error();
  // Empty when the call has no host or the host config has no version.
  std::string version = call.host ? call.host->config().value("version", std::string()) : std::string();

  std::string message = trim_unicode_space(*text);
  std::string reach = trim_unicode_space(*contact);
  // An unknown kind gets the same text as an empty message.
  if (message.empty() || !is_kind(*kind)) co_return fail(std::string(kEmptyText));
  // Counts characters, not bytes, after trimming. Both limits share one message, which names only
  // the message limit.
  if (count_characters(message) > kMaxFeedbackCharacters || count_characters(reach) > kMaxContactCharacters)
    co_return fail(fmt::format(fmt::runtime(kTooLongTemplate), kMaxFeedbackCharacters));

  ipc::Json body = {{"action", "feedback"}, {"kind", *kind},       {"text", message},
                    {"contact", reach},     {"version", version}, {"platform", std::string(kPlatformText)}};
  MakerPostResult outcome = co_await post_to_maker_server(std::move(body));
  if (std::holds_alternative<Refused>(outcome)) co_return fail(std::string(kRefusedText));
  if (auto* failed = std::get_if<PostFailed>(&outcome)) co_return fail(failed->text);
  co_return ipc::Json(feedback_reference(std::get<Accepted>(outcome).answer));
}

}  // namespace clv::online
