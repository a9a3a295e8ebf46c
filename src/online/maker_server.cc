#include "online/maker_server.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "online/targets.h"
#include "runtime/runtime.h"

namespace clv::online {

namespace {

constexpr long kTotalTimeoutMs = 20'000;
// The maker's answers are small JSON objects; a longer body is not one.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
constexpr long kStatusOk = 200;
constexpr long kStatusRefused = 400;
constexpr long kStatusTooOften = 429;

struct Exchange {
  CURL* handle = nullptr;
  long status = 0;        // the final answer's status once its headers are in
  bool stopped = false;   // we ended the transfer at the headers on purpose
  std::string body;
};

// At the end of the final answer's headers: anything but 200 is decided by
// its status alone, so its body is never read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  bool end_of_headers = n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n');
  if (!end_of_headers) return n;
  long status = 0;
  curl_easy_getinfo(x->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return n;  // an interim answer; the real one follows
  x->status = status;
  if (status != kStatusOk) {
    x->stopped = true;
    return 0;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  if (x->body.size() + n > kMaxAnswerBytes) return 0;
  x->body.append(data, n);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

PostFailed no_connection() { return PostFailed{std::string(kNoConnectionText)}; }

MakerPostResult judge_answer(const Exchange& x) {
  if (x.status == kStatusTooOften) return PostFailed{std::string(kTooOftenText)};
  if (x.status == kStatusRefused) return Refused{};
  if (x.status != kStatusOk) return no_connection();
  ipc::Json answer = ipc::Json::parse(x.body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return no_connection();
  auto ok = answer.find("ok");
  if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) return no_connection();
  return Accepted{std::move(answer)};
}

}  // namespace

std::string feedback_url() { return targets().origin + std::string(kFeedbackPath); }

std::string maker_body_text(const ipc::Json& body) {
  // nlohmann::json keeps object members in a std::map, whose std::string keys
  // compare byte by byte: re-reading the value sorts every object in it.
  nlohmann::json sorted = nlohmann::json::parse(body.dump(-1, ' ', false, ipc::Json::error_handler_t::replace));
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

MakerPostResult blocking_maker_post(const std::string& url, const std::string& ca_file, const std::string& body) {
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return no_connection();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return no_connection();
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!headers) return no_connection();
  // No "Expect: 100-continue" round trip for a larger message.
  curl_slist* more = curl_slist_append(headers.get(), "Expect:");
  if (!more) return no_connection();

  Exchange x;
  x.handle = handle.get();
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);

  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK && !x.stopped) return no_connection();
  return judge_answer(x);
}

rt::Task<MakerPostResult> post_to_maker_server(ipc::Json body) {
  std::string text = maker_body_text(body);
  std::string url = feedback_url();
  std::string ca = targets().ca_file;
  auto work = rt::blocking([url, ca, text] {
    try {
      return blocking_maker_post(url, ca, text);
    } catch (...) {
      return MakerPostResult(no_connection());
    }
  });
  co_return co_await work;
}

}  // namespace clv::online
