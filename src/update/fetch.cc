/*
 * Runs one HTTPS GET through libcurl's easy interface and collects the body in memory, within
 * limits on size, total time and stalls. fetch configures the handle with a Transfer that all
 * three callbacks share. on_header tracks the latest Content-Length. on_body refuses the body of a
 * non-2xx answer, caps its size and passes each piece to on_piece. on_progress aborts once the
 * TimeLimit for the expected length is spent. After curl_easy_perform, the flags the callbacks set
 * are checked before curl's own result code, so each kind of stop gets its own message.
 */
#include "update/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <memory>

#include "base/text.h"

namespace clv::update {

namespace {

constexpr long kConnectTimeoutMs = 30'000;
constexpr long kMaxRedirects = 5;
constexpr std::uint64_t kMiB = 1 << 20;

// Shared state between fetch and the callbacks. It lives on fetch's stack for the duration of
// curl_easy_perform.
struct Transfer {
  const FetchRequest* request = nullptr;
  CURL* handle = nullptr;
  bool refused = false;  // the answer is not a success: its body is not wanted
  // The Content-Length of the latest answer. It is reset at each status line, so a redirect's
  // length does not carry over.
  std::optional<std::uint64_t> total;
  std::vector<std::uint8_t> body;
  bool too_large = false;
  std::chrono::steady_clock::time_point started;
  bool out_of_time = false;
};

// The length used is the announced total clipped to max_bytes, or max_bytes when none is
// announced. With base 10 s, 1 MiB per second, no Content-Length and a 50 MiB cap, the limit is 10
// s + 50 000 ms = 60 s. The limit can change mid-transfer once a length arrives.
std::chrono::milliseconds time_allowed(const Transfer& t) {
  return t.request->limit.for_length(std::min<std::uint64_t>(t.total.value_or(t.request->max_bytes), t.request->max_bytes));
}

// Called by the client at least once a second, data or not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A base of zero turns the limit off. Returning non-zero makes curl abort the transfer; the flag
  // lets fetch report that abort as a timeout rather than a generic failure.
  if (t->request->limit.base.count() == 0 || std::chrono::steady_clock::now() - t->started <= time_allowed(*t)) return 0;
  t->out_of_time = true;
  return 1;
}

Failure out_of_time(const Transfer& t) {
  // Rounds up, so a 1.5 s limit is reported as 2 s rather than 1.
  auto seconds = static_cast<long long>(std::ceil(time_allowed(t).count() / 1000.0));
  if (t.request->kind == FetchKind::Manifest)
    return fail(fmt::format("network request timed out: the answer took longer than {} s", seconds));
  return fail(fmt::format("network request timed out: the download took longer than {} s", seconds));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// curl delivers one header line per call, including status lines. Returning the full length keeps
// the transfer going. Lines without a colon and all other headers are passed over.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {  // a new answer (after a redirect or an interim one)
    t->total.reset();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || !base::ascii_iequals(trim(line.substr(0, colon)), "content-length")) return n;
  // An unparsable value leaves `total` empty, so the time limit falls back to max_bytes.
  t->total = parse_content_length(trim(line.substr(colon + 1)));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // The status is checked on the first piece only. Returning 0 instead of n makes curl stop with a
  // write error. fetch does not report that error because `refused` is set, and reports the status
  // code instead.
  if (t->body.empty()) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      t->refused = true;
      return 0;
    }
  }
  // Space is reserved only when the announced length fits the cap, so an inflated Content-Length
  // cannot force a large allocation up front.
  if (t->body.empty() && t->total && *t->total <= t->request->max_bytes) t->body.reserve(*t->total);
  // The check runs before appending, so the body never exceeds max_bytes. This also covers answers
  // without a Content-Length, which CURLOPT_MAXFILESIZE_LARGE cannot catch in advance.
  if (t->body.size() + n > t->request->max_bytes) {
    t->too_large = true;
    return 0;
  }
  t->body.insert(t->body.end(), data, data + n);
  if (t->request->on_piece) t->request->on_piece(n, t->total);
  return n;
}

Failure too_large(const FetchRequest& r) {
  if (r.kind == FetchKind::Manifest)
    return fail(fmt::format("Could not fetch a valid release JSON from the remote: larger than {} MB", r.max_bytes / kMiB));
  return fail(fmt::format("the update package is larger than the configured limit of {} MB", r.max_bytes / kMiB));
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::chrono::milliseconds TimeLimit::for_length(std::uint64_t length) const {
  if (bytes_per_second == 0) return base;
  // Integer milliseconds: a base of 5000 ms with 200 000 bytes at 100 000 bytes per second gives
  // 5000 + 2000 = 7000 ms.
  return base + std::chrono::milliseconds(length * 1000 / bytes_per_second);
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  // from_chars does not accept a leading '+', so it is stripped here. "+123" gives 123, while "",
  // "+", "1 2" and "-5" give nothing.
  if (!value.empty() && value[0] == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  // A value beyond uint64 makes from_chars report out of range, which yields nothing rather than a
  // wrapped number.
  if (ec != std::errc()) return std::nullopt;
  return v;
}

Result<std::vector<std::uint8_t>> fetch(const FetchRequest& request) {
  // The global init runs once, on the first call. If it fails, every later call fails the same way
  // without retrying.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return fail("network request failed: the HTTP client could not start");
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  const char* accept = request.kind == FetchKind::Manifest ? "Accept: application/json" : "Accept: application/octet-stream";
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, accept));
  if (!handle || !headers) return fail("network request failed: the HTTP client could not start");

  Transfer t;
  t.request = &request;
  t.handle = handle.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Only HTTPS is allowed, both for the first request and for every redirect target.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // With NOSIGNAL, curl does not use signals for its timeouts, which matters because fetch runs on
  // worker threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // A stall: less than one byte a second for the whole stall time.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // When the stall limit trips, curl ends with CURLE_OPERATION_TIMEDOUT, which is reported below
  // as "no data came for too long".
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Error statuses must reach on_body, which marks them as refused, so fetch can report the actual
  // status code.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // Without this, curl never calls on_progress, and the whole-exchange limit would not apply.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  t.started = std::chrono::steady_clock::now();

  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Order matters: the size and time flags come first because the aborts they cause also produce a
  // non-OK curl code. A refused body's write error is skipped so that the status branch below
  // reports it.
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) return too_large(request);
  if (t.out_of_time) return out_of_time(t);
  if (code == CURLE_OPERATION_TIMEDOUT) return fail("network request timed out: no data came for too long");
  if (code != CURLE_OK && !t.refused) return fail(fmt::format("network request failed: {}", errbuf[0] ? errbuf : curl_easy_strerror(code)));
  // This also catches an error answer with no body, where on_body never ran.
  if (status < 200 || status > 299) {
    if (request.kind == FetchKind::Manifest)
      return fail(fmt::format("Could not fetch a valid release JSON from the remote: status {}", status));
    return fail(fmt::format("Download request failed with status: {}", status));
  }
  return std::move(t.body);
}

}  // namespace clv::update
