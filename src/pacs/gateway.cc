#include "pacs/gateway.h"

#include <array>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>

#include "base/buffers.h"
#include "base/text.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"

namespace clv::pacs {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutMs = 5000;
constexpr auto kIdleTimeout = std::chrono::seconds(30);  // per read and per write
// The whole exchange of one attempt: 60 s, and one second more for every
// 64 KiB of answer that has come, so a gateway that drips its answer cannot
// hold a request without end while a large image at any usable speed still
// arrives (the figures the update download uses).
constexpr auto kAnswerTimeBase = std::chrono::seconds(60);
constexpr std::uint64_t kSlowestBytesPerSecond = 64 * 1024;
constexpr std::size_t kPermits = 6;
// An answer of a status from here up is a failure: no study list, series or
// image comes with a redirect (to a log-in page, say) or a refusal.
constexpr long kFirstFailureStatus = 300;
// The first buffer of a body whose length is not declared.
constexpr std::size_t kFirstBodyBuffer = 64 * 1024;
constexpr auto kRetryWindow = std::chrono::seconds(15);
constexpr std::chrono::seconds kRetryDelays[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                 std::chrono::seconds(3), std::chrono::seconds(4)};

// The process's client agent: libcurl set up once, and a pool of easy
// handles. A handle keeps its idle connections across resets, so handing
// handles back keeps connections to the gateway alive between requests.
class Agent {
 public:
  Agent() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  CURL* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* h) {
    std::lock_guard lock(mu_);
    idle_.push_back(h);
  }

 private:
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

Agent& agent() {
  static Agent a;
  return a;
}

rt::Semaphore& permits() {
  static rt::Semaphore s(kPermits);
  return s;
}

struct Transfer {
  CURL* handle = nullptr;
  std::size_t limit = 0;
  base::RawBuffer body;
  bool not_answer = false;  // a status from 300 up: its body is not read
  bool too_large = false;
  bool idle_timeout = false;
  bool out_of_time = false;
  curl_off_t last_down = -1, last_up = -1;
  Clock::time_point started = Clock::now();
  Clock::time_point last_progress = started;
};

// How long the attempt may have taken once `received` bytes of answer came.
Clock::duration time_allowed(curl_off_t received) {
  auto bytes = static_cast<std::uint64_t>(std::max<curl_off_t>(received, 0));
  return kAnswerTimeBase + std::chrono::milliseconds(bytes * 1000 / kSlowestBytesPerSecond);
}

// Room for `more` bytes after the body's: the declared length at first, else
// growing by doubling, never past limit + 1. False when no memory is left.
bool body_room(Transfer& t, std::size_t more) {
  std::size_t need = t.body.size() + more;
  if (need <= t.body.capacity()) return true;
  std::size_t capacity = std::min(std::max({need, t.body.capacity() * 2, kFirstBodyBuffer}), t.limit + 1);
  // Doubling up to the limit itself would need one more growth for the byte
  // that tells a body of the limit from a longer one.
  if (capacity >= t.limit) capacity = t.limit + 1;
  try {
    // In place once the body is a mapping of its own: never two copies.
    t.body.grow(capacity);
  } catch (const std::bad_alloc&) {
    return false;  // thrown through libcurl it would never be caught
  }
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t->body.capacity() == 0 && !t->not_answer) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= kFirstFailureStatus) {
      t->not_answer = true;
      return 0;
    }
    // The whole body in one buffer when its length is declared.
    curl_off_t declared = -1;
    curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared > 0 && !body_room(*t, std::min<std::size_t>(std::size_t(declared), t->limit + 1))) return 0;
  }
  if (t->not_answer) return 0;
  // Never keep more than limit + 1 bytes, whatever the gateway sends.
  std::size_t room = t->limit + 1 - t->body.size();
  std::size_t take = std::min(room, len);
  if (!body_room(*t, take)) return 0;
  t->body.append({reinterpret_cast<const std::uint8_t*>(data), take});
  if (t->body.size() > t->limit) {
    t->too_large = true;
    return 0;
  }
  return len;
}

// Stands in for per-read and per-write timeouts: the transfer ends when
// neither direction has moved a byte for 30 s; and ends when the whole
// exchange has taken longer than its bytes allow. Called at least once a
// second, data or not.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  auto now = Clock::now();
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->last_progress = now;
  } else if (now - t->last_progress >= kIdleTimeout) {
    t->idle_timeout = true;
    return 1;
  }
  if (now - t->started > time_allowed(down)) {
    t->out_of_time = true;
    return 1;
  }
  return 0;
}

std::string describe(CURLcode code, const Transfer& t, const char* errbuf) {
  if (t.idle_timeout) return fmt::format("no data for {} s", kIdleTimeout.count());
  if (t.out_of_time) {
    auto took = std::chrono::duration_cast<std::chrono::seconds>(time_allowed(t.last_down));
    return fmt::format("timed out after {} s with {} bytes received", took.count(), std::max<curl_off_t>(t.last_down, 0));
  }
  if (errbuf[0]) return errbuf;
  return curl_easy_strerror(code);
}

}  // namespace

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '/' || c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::string> choose_gateway_host(std::string_view gateway) {
  if (const char* env = std::getenv("CLV_PACS_HOST")) {
    std::string_view v(env);
    if (base::is_valid_utf8(v) && is_valid_host(v)) return std::string(v);
  }
  auto host = node::trim_space(gateway);
  if (host.empty()) return fail("ยังไม่ได้ตั้งที่อยู่ PACS ของโรงพยาบาล: ใส่ที่ Settings › PACS");
  if (!is_valid_host(host)) return fail("ที่อยู่ PACS ไม่ถูกต้อง: ใช้ IP หรือชื่อเครื่อง เช่น 10.1.2.3");
  return std::string(host);
}

PostOutcome gateway_blocking_post(const std::string& url, const std::string& form, std::size_t limit) {
  using Kind = PostOutcome::Kind;
  CURL* h = agent().take();
  if (!h) return {Kind::Retry, {}, "ติดต่อ PACS ไม่ได้ (out of memory) · ต้องต่อเครือข่ายโรงพยาบาล"};
  Transfer t;
  t.handle = h;
  t.limit = limit;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // straight to the gateway, never through a proxy from the environment
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "EV Insite");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(form.size()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  agent().give_back(h);

  if (status == 0) {
    return {Kind::Retry, {},
            fmt::format("ติดต่อ PACS ไม่ได้ ({}) · ต้องต่อเครือข่ายโรงพยาบาล", describe(code, t, errbuf))};
  }
  if (status >= kFirstFailureStatus) {
    bool transient = status == 502 || status == 503 || status == 504;
    return {transient ? Kind::Retry : Kind::Fail, {}, fmt::format("PACS ตอบกลับผิดพลาด (HTTP {})", status)};
  }
  // Every answer below 300 carries its body, bodiless ones included.
  if (t.too_large) return {Kind::Fail, {}, "ข้อมูลจาก PACS ใหญ่เกินไป"};
  if (code != CURLE_OK) {
    return {Kind::Retry, {}, fmt::format("รับข้อมูลจาก PACS ไม่ครบ: {}", describe(code, t, errbuf))};
  }
  return {Kind::Body, base::share_buffer(std::move(t.body)), {}};
}

std::optional<std::chrono::seconds> retry_delay(std::size_t retries_done, Clock::duration elapsed) {
  if (retries_done >= std::size(kRetryDelays)) return std::nullopt;
  auto delay = kRetryDelays[retries_done];
  if (elapsed + delay >= kRetryWindow) return std::nullopt;
  return delay;
}

namespace {

// One attempt as the blocking pool runs it; a worker that throws ends the
// request with a final failure instead of an outcome.
PostOutcome guarded_attempt(const std::string& url, const std::string& form, std::size_t limit) {
  try {
    return gateway_blocking_post(url, form, limit);
  } catch (const std::exception& e) {
    return {PostOutcome::Kind::Fail, {}, fmt::format("gateway worker failed: {}", e.what())};
  } catch (...) {
    return {PostOutcome::Kind::Fail, {}, "gateway worker failed"};
  }
}

}  // namespace

rt::Task<Result<Bytes>> gateway_post(std::string gateway, std::string form, std::size_t limit) {
  auto host = choose_gateway_host(gateway);
  if (!host) co_return host.error();
  std::string url = fmt::format("http://{}/EVService/EVService.dll", *host);
  auto start = Clock::now();
  std::string last_text;
  for (std::size_t retries = 0;; ++retries) {
    // A permit is held for one attempt only, never across the wait between attempts.
    auto permit = co_await permits().acquire();
    auto work = rt::blocking([url, form, limit] { return guarded_attempt(url, form, limit); });
    PostOutcome outcome = co_await work;
    permit.release();
    if (outcome.kind == PostOutcome::Kind::Body) co_return std::move(outcome.body);
    if (outcome.kind == PostOutcome::Kind::Fail) co_return fail(std::move(outcome.text));
    last_text = std::move(outcome.text);
    auto delay = retry_delay(retries, Clock::now() - start);
    if (!delay) co_return fail(std::move(last_text));
    co_await rt::sleep_for(*delay);
  }
}

namespace {

constexpr std::uint8_t kFieldMark = 0x05;
constexpr std::uint8_t kRowMark = 0x04;

// Walks an answer: "EVR" and a version byte, then fields (0x05, a length in
// 7-bit groups, the bytes) and row ends (0x04 and one byte); anything else is
// skipped. A cut answer keeps the fields that arrived whole in length.
template <class OnField, class OnRowEnd>
void walk_gateway_answer(std::span<const std::uint8_t> a, OnField on_field, OnRowEnd on_row_end) {
  std::size_t i = 4;
  const std::size_t n = a.size();
  while (i < n) {
    std::uint8_t b = a[i];
    if (b == kFieldMark) {
      std::size_t j = i + 1;
      std::uint64_t len = 0;
      bool complete = false;
      for (int k = 0; k < 5 && j < n; ++k) {
        std::uint8_t c = a[j++];
        len = (len << 7) | (c & 0x7F);
        if (!(c & 0x80)) {
          complete = true;
          break;
        }
      }
      if (!complete) break;  // ends inside the length, or a fifth length byte says "more"
      std::size_t end = len > n - j ? n : j + std::size_t(len);
      on_field(a.subspan(j, end - j));
      i = end;
    } else if (b == kRowMark) {
      on_row_end();
      i += 2;
    } else {
      ++i;
    }
  }
  on_row_end();
}

}  // namespace

namespace {

// What the allocator keeps beside each block it hands out.
constexpr std::size_t kBlockOverhead = 16;

// The bytes a list of rows takes beside the answer: an answer of empty
// fields costs two bytes each and its table 16, so the rows are bounded by
// what they hold, not by the answer's size.
template <class R>
std::size_t row_bytes(const R& row) {
  return row.capacity() * sizeof(typename R::value_type) + kBlockOverhead;
}

std::string rows_too_large_text() { return "ข้อมูลจาก PACS ใหญ่เกินไป"; }

}  // namespace

std::vector<Row> parse_gateway_rows(std::span<const std::uint8_t> a) {
  return *parse_gateway_rows(a, std::numeric_limits<std::size_t>::max());
}

Result<std::vector<Row>> parse_gateway_rows(std::span<const std::uint8_t> a, std::size_t max_held) {
  std::vector<Row> rows;
  if (a.size() <= 4) return rows;
  Row row;
  std::size_t row_fields = 8;  // rows of one answer have about the same width
  row.reserve(row_fields);
  std::size_t held = 0;  // the rows taken, beside the table that lists them
  bool over = false;
  auto within = [&] { return held + row_bytes(row) + row_bytes(rows) <= max_held; };
  walk_gateway_answer(
      a,
      [&](Field f) {
        if (over) return;
        row.push_back(f);
        over = !within();
      },
      [&] {
        if (over || row.empty()) return;
        row_fields = row.size();
        held += row_bytes(row);
        rows.push_back(std::move(row));
        row = Row();
        row.reserve(row_fields);
        over = !within();
      });
  if (over) return fail(rows_too_large_text());
  return rows;
}

namespace {

// UTF-8 of every TIS-620 byte: ASCII as itself, 0xA1-0xFB as U+0E01-U+0E5B
// (three bytes), every other byte as the code point of the same value.
struct Tis620Table {
  std::array<std::array<char, 3>, 256> utf8{};
  std::array<std::uint8_t, 256> length{};
  constexpr Tis620Table() {
    for (unsigned b = 0; b < 256; ++b) {
      std::uint32_t cp = (b >= 0xA1 && b <= 0xFB) ? b + 0x0D60u : b;
      if (cp < 0x80) {
        utf8[b] = {char(cp), 0, 0};
        length[b] = 1;
      } else if (cp < 0x800) {
        utf8[b] = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F)), 0};
        length[b] = 2;
      } else {
        utf8[b] = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
        length[b] = 3;
      }
    }
  }
};

constexpr Tis620Table kTis620;

// Where the first byte at or above 0x80 is, eight bytes at a time.
std::size_t ascii_prefix(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Writes the UTF-8 of TIS-620 bytes that are not all ASCII at `out` (room for
// three bytes each); returns the end.
char* decode_tis620(const std::uint8_t* p, std::size_t n, char* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto& u = kTis620.utf8[p[i]];
    // Three bytes are always written; the length says how many count.
    out[0] = u[0];
    out[1] = u[1];
    out[2] = u[2];
    out += kTis620.length[p[i]];
  }
  return out;
}

}  // namespace

std::string tis620_to_utf8(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t ascii = ascii_prefix(p, n);
  if (ascii == n) return std::string(reinterpret_cast<const char*>(p), n);
  std::string out(ascii + (n - ascii) * 3, '\0');
  std::memcpy(out.data(), p, ascii);
  char* end = decode_tis620(p + ascii, n - ascii, out.data() + ascii);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

TextRows gateway_rows_text(std::span<const std::uint8_t> answer) {
  return std::move(*gateway_rows_text(answer, std::numeric_limits<std::size_t>::max()));
}

Result<TextRows> gateway_rows_text(std::span<const std::uint8_t> answer, std::size_t max_held) {
  TextRows out;
  if (answer.size() <= 4) return out;
  // Decoded fields are placed as offsets first: `decoded` grows meanwhile.
  struct Placed {
    std::size_t row, field, offset, length;
  };
  std::vector<Placed> placed;
  TextRow row;
  std::size_t row_fields = 8;  // rows of one answer have about the same width
  row.reserve(row_fields);
  std::size_t held = 0;  // the rows taken, beside the tables that list them
  bool over = false;
  auto within = [&] {
    return held + row_bytes(row) + row_bytes(out.rows) + row_bytes(placed) + row_bytes(out.decoded) <= max_held;
  };
  auto on_field = [&](Field f) {
    if (over) return;
    const auto* p = f.data();
    std::size_t ascii = ascii_prefix(p, f.size());
    if (ascii == f.size()) {
      row.emplace_back(reinterpret_cast<const char*>(p), f.size());
      over = !within();
      return;
    }
    std::size_t at = out.decoded.size();
    out.decoded.resize(at + ascii + (f.size() - ascii) * 3);
    char* start = out.decoded.data() + at;
    std::memcpy(start, p, ascii);
    std::size_t length = std::size_t(decode_tis620(p + ascii, f.size() - ascii, start + ascii) - start);
    out.decoded.resize(at + length);
    placed.push_back({out.rows.size(), row.size(), at, length});
    row.emplace_back();
    over = !within();
  };
  auto on_row_end = [&] {
    if (over || row.empty()) return;
    row_fields = row.size();
    held += row_bytes(row);
    out.rows.push_back(std::move(row));
    row = TextRow();
    row.reserve(row_fields);
    over = !within();
  };
  walk_gateway_answer(answer, on_field, on_row_end);
  if (over) return fail(rows_too_large_text());
  for (const auto& d : placed) out.rows[d.row][d.field] = std::string_view(out.decoded.data() + d.offset, d.length);
  return out;
}

}  // namespace clv::pacs
