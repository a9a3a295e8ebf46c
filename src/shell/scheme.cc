// The app's URL scheme: assets from the embedded table, and IPC calls posted
// by the bridge to kIpcPath.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/text.h"
#include "ipc/args.h"
#include "shell/application.h"

namespace clv::shell {

namespace {

// Bodies above this are refused before they are read into memory twice.
constexpr gsize kMaxBody = gsize(2) << 30;
// The header that carries the view's key, and the two body types the bridge sends.
constexpr const char* kKeyHeader = "x-clv-key";
constexpr std::string_view kRawType = "application/octet-stream";
constexpr std::string_view kJsonType = "application/json";

void finish(WebKitURISchemeRequest* request, int status, const char* mime, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // WebKit wants the bare type here; the parameters (charset) travel in the header.
  std::string_view full(mime);
  std::string bare(full.substr(0, full.find(';')));
  webkit_uri_scheme_response_set_content_type(response, bare.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* mime, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  finish(request, status, mime, bytes);
  g_bytes_unref(bytes);
}

// A failure reaches the page's promise as a JSON string.
void finish_failure(WebKitURISchemeRequest* request, const std::string& text) {
  finish_text(request, 400, "application/json", ipc::Json(text).dump(-1, ' ', false, ipc::Json::error_handler_t::replace));
}

void finish_answer(WebKitURISchemeRequest* request, Result<ipc::Answer> result) {
  if (!result) return finish_failure(request, result.error().text);
  if (auto* json = std::get_if<ipc::Json>(&result.value())) {
    return finish_text(request, 200, "application/json",
                       json->dump(-1, ' ', false, ipc::Json::error_handler_t::replace));
  }
  auto data = ipc::bytes_of(result.value());
  if (!*data) return finish_failure(request, data->error().text);
  // Bytes go out without a copy: the GBytes keeps the shared buffer alive.
  auto* held = new Bytes(std::move(**data));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<Bytes*>(p); }, held);
  finish(request, 200, "application/octet-stream", bytes);
  g_bytes_unref(bytes);
}

Result<Bytes> read_body(WebKitURISchemeRequest* request) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return Bytes();
  std::vector<std::uint8_t> data;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, &error);
    if (n < 0) {
      std::string why = error ? error->message : "read error";
      g_clear_error(&error);
      g_object_unref(in);
      return fail("IPC request body could not be read: " + why);
    }
    if (n == 0) break;
    if (data.size() + gsize(n) > kMaxBody) {
      g_object_unref(in);
      return fail(fmt::format("IPC request body is larger than {} MB", kMaxBody >> 20));
    }
    data.insert(data.end(), chunk, chunk + n);
  }
  g_object_unref(in);
  return Bytes(std::move(data));
}

std::map<std::string, std::string> read_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, headers);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    std::string n = name;
    for (auto& c : n) c = static_cast<char>(g_ascii_tolower(c));
    out[n] = value;
  }
  return out;
}

}  // namespace

void Application::handle_scheme_request(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  std::string path = webkit_uri_scheme_request_get_path(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);

  if (!path.starts_with(kIpcPath)) {
    auto asset = assets_.find(path == "/" ? "/index.html" : path);
    if (!asset) return finish_text(request, 404, "text/plain; charset=utf-8", "not found: " + path);
    auto* held = new std::vector<unsigned char>(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, held);
    finish(request, 200, asset->mime.c_str(), bytes);
    g_bytes_unref(bytes);
    return;
  }

  // Only the bridge of an app page's main frame may call. The frame that sent
  // the request is judged by what it sent: its own origin (a sandboxed
  // frame's is "null") and the view's key, which only that bridge holds.
  // Nothing of the request is read before this holds.
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* key = view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), "clv-key")) : nullptr;
  auto headers = read_headers(request);
  auto origin = headers.find("origin");
  auto sent_key = headers.find(kKeyHeader);
  if (!page || !std::string_view(page).starts_with(std::string(kOrigin) + "/") || !method ||
      std::string_view(method) != "POST" || (origin != headers.end() && origin->second != kOrigin) || !key ||
      sent_key == headers.end() || sent_key->second != key) {
    return finish_failure(request, "IPC calls are accepted only from the application's own pages");
  }
  headers.erase(sent_key);

  // WebKit crashes in get_http_body on bodies that refer to blobs (a Blob, or
  // a FormData holding a file). The bridge sends only JSON text or raw bytes
  // and says which; anything else is refused before the body is touched.
  auto type = headers["content-type"];
  bool raw_body = type.starts_with(kRawType);
  if (!raw_body && !type.starts_with(kJsonType)) {
    return finish_failure(request, "IPC request bodies are JSON text or raw bytes");
  }

  ipc::Call call;
  call.name = base::percent_decode(std::string_view(path).substr(kIpcPath.size()));
  call.host = this;
  if (const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "clv-label"))) call.label = label;
  call.headers = std::move(headers);

  auto body = read_body(request);
  if (!body) return finish_failure(request, body.error().text);
  if (raw_body) {
    call.body = std::move(*body);
  } else {
    auto args = body->empty() ? Result<ipc::Json>(ipc::Json::object())
                              : ipc::parse_args(call.name, std::string_view(reinterpret_cast<const char*>(body->data()),
                                                                            body->size()));
    if (!args) return finish_failure(request, args.error().text);
    call.body = std::move(*args);
  }

  g_object_ref(request);
  call.respond = ipc::Responder([this, request](Result<ipc::Answer> result) {
    auto finish_on_main = [request, result = std::move(result)]() mutable {
      finish_answer(request, std::move(result));
      g_object_unref(request);
    };
    if (g_main_context_is_owner(g_main_context_default())) {
      finish_on_main();
    } else {
      post_to_main(std::move(finish_on_main));
    }
  });

  dispatch(call);
}

void Application::dispatch(ipc::Call& call) {
  if (call.name.starts_with("plugin:")) return answer_plugin(call);
  std::string name = call.name;
  if (!invoke_handler_ || !invoke_handler_(call)) call.respond.fail(fmt::format("Command {} not found", name));
}

void Application::answer_plugin(ipc::Call& call) {
  if (auto refused = capabilities_.refusal(call.label.value_or(""), call.name)) return call.respond.fail(*refused);
  std::string_view rest = std::string_view(call.name).substr(7);
  auto bar = rest.find('|');
  auto group = rest.substr(0, bar);
  auto command = rest.substr(bar + 1);
  for (auto& plugin : plugins_) {
    if (plugin->name() == group && plugin->handle(*this, command, call)) return;
  }
  call.respond.fail(fmt::format("Command {} not found", call.name));
}

}  // namespace clv::shell
