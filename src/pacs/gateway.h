// The hospital PACS's HTTP gateway: one form POST per attempt on the blocking
// pool, at most 6 attempts in flight process-wide, retries with growing
// delays inside a 15-second window, and the reader of its answer format
// (length-prefixed fields grouped into rows, text in TIS-620).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/bytes.h"
#include "ipc/result.h"
#include "node/node_args.h"
#include "runtime/task.h"

namespace clv::pacs {

inline constexpr std::size_t kMiB = std::size_t(1) << 20;
inline constexpr std::size_t kStudiesLimit = 16 * kMiB;
inline constexpr std::size_t kSeriesLimit = 64 * kMiB;
inline constexpr std::size_t kImageLimit = 512 * kMiB;

// The outcome of one attempt.
struct PostOutcome {
  enum class Kind { Body, Fail, Retry };
  Kind kind = Kind::Fail;
  Bytes body;        // Body only
  std::string text;  // Fail and Retry
};

// Percent-encoding of one form value: letters, digits and "-._~/" stay, every
// other byte becomes "%XX" (a space is "%20").
std::string form_encode(std::string_view value);

// 1 to 253 bytes of ASCII letters, digits, "-", "." and ":".
using node::is_valid_host;

// The host to talk to: a valid CLV_PACS_HOST, else the trimmed `gateway`.
Result<std::string> choose_gateway_host(std::string_view gateway);

// One POST; blocking, for the blocking pool only.
PostOutcome gateway_blocking_post(const std::string& url, const std::string& form, std::size_t limit);

// The wait before retry number `retries_done` + 1, or none when the request
// must end: the delays 1, 2, 3, 4 s, and none that would end 15 s or more
// after the request began.
std::optional<std::chrono::seconds> retry_delay(std::size_t retries_done, std::chrono::steady_clock::duration elapsed);

// The whole request: host choice, permits, attempts and retries. The answer
// bytes, or the failure text for the user.
rt::Task<Result<Bytes>> gateway_post(std::string gateway, std::string form, std::size_t limit);

// Answer rows; each field is a slice of the answer bytes.
using Field = std::span<const std::uint8_t>;
using Row = std::vector<Field>;
using TextRow = std::vector<std::string_view>;

// The rows of an answer as text. Plain ASCII fields (UIDs, dates, codes: most
// of them) are views of the answer itself and the rest views of `decoded`, so
// the rows live as long as both: an answer of a million fields costs no copy
// of them.
struct TextRows {
  std::vector<TextRow> rows;
  std::vector<char> decoded;  // moved, never reallocated, with the rows
};

std::vector<Row> parse_gateway_rows(std::span<const std::uint8_t> answer);
// TIS-620 bytes as UTF-8 text; no byte is refused.
std::string tis620_to_utf8(std::span<const std::uint8_t> bytes);
TextRows gateway_rows_text(std::span<const std::uint8_t> answer);
// The same, refused with "ข้อมูลจาก PACS ใหญ่เกินไป" once the rows' tables
// (16 bytes a field, whatever the field holds) and decoded text would take
// more than `max_held` bytes beside the answer: an answer of millions of
// empty fields is within its size limit but not within its memory.
Result<std::vector<Row>> parse_gateway_rows(std::span<const std::uint8_t> answer, std::size_t max_held);
Result<TextRows> gateway_rows_text(std::span<const std::uint8_t> answer, std::size_t max_held);

}  // namespace clv::pacs
