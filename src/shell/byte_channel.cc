#include "shell/byte_channel.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "ipc/file_range.h"
#include "shell/application.h"
#include "shell/byte_channel_wire.h"

namespace clv::shell {

namespace {

namespace fs = std::filesystem;

// The extension's folder, beside the executable.
constexpr const char* kExtensionFolder = "web-extensions";
// Raw bodies above this are refused.
constexpr std::uint64_t kMaxBody = std::uint64_t(2) << 30;
// Counts the documents a view has started loading; an answer carries the
// count it was asked under.
constexpr const char* kDocumentKey = "clv-document";

unsigned document_of(WebKitWebView* view) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(view), kDocumentKey));
}

bool app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

// One reply, made on the thread that answered (a memfd is filled there, off
// the main loop) and sent on the main thread.
struct Reply {
  wire::ReplyKind kind = wire::kFailure;
  std::string text;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  int fd = -1;
  Reply() = default;
  Reply(const Reply&) = delete;
  ~Reply() {
    if (fd >= 0) ::close(fd);
  }
};

void failure(Reply& r, std::string text) {
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
  r.kind = wire::kFailure;
  r.text = std::move(text);
}

// Bytes made in memory travel in a sealed memfd: the page can read them but
// nobody can change them once handed over.
void memfd_reply(Reply& r, const Bytes& bytes) {
  r.kind = wire::kBytes;
  r.length = bytes.size();
  if (bytes.empty()) return;
  int fd = memfd_create("clv-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || !base::write_all(fd, bytes.data(), bytes.size()) ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    if (fd >= 0) ::close(fd);
    return failure(r, "the answer's bytes could not be handed over");
  }
  r.fd = fd;
}

std::unique_ptr<Reply> make_reply(Result<ipc::Answer> result) {
  auto r = std::make_unique<Reply>();
  if (!result) {
    failure(*r, result.error().text);
  } else if (auto* json = std::get_if<ipc::Json>(&result.value())) {
    r->kind = wire::kJson;
    r->text = json->dump(-1, ' ', false, ipc::Json::error_handler_t::replace);
  } else if (auto* bytes = std::get_if<Bytes>(&result.value())) {
    memfd_reply(*r, *bytes);
  } else {
    const auto& range = std::get<FileRange>(result.value());
    r->kind = wire::kBytes;
    r->offset = range.offset();
    r->length = range.size();
    r->fd = ::fcntl(range.fd(), F_DUPFD_CLOEXEC, 0);
    if (r->fd < 0) failure(*r, "the answer's file could not be handed over");
  }
  return r;
}

void send_reply(WebKitUserMessage* message, Reply& r) {
  GUnixFDList* fds = nullptr;
  if (r.kind == wire::kBytes && r.fd >= 0) {
    fds = g_unix_fd_list_new_from_array(&r.fd, 1);  // takes the descriptor
    r.fd = -1;
  }
  GVariant* params = g_variant_new(wire::kReplyType, static_cast<guint32>(r.kind), r.text.c_str(),
                                   static_cast<guint64>(r.offset), static_cast<guint64>(r.length));
  WebKitUserMessage* reply = webkit_user_message_new_with_fd_list(wire::kCallMessage, params, fds);
  webkit_user_message_send_reply(message, reply);
  g_clear_object(&fds);
}

void refuse(WebKitUserMessage* message, std::string text) {
  Reply r;
  failure(r, std::move(text));
  send_reply(message, r);
}

Result<Bytes> read_body(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("IPC request body could not be read");
  if (std::uint64_t(st.st_size) > kMaxBody)
    return fail(fmt::format("IPC request body is larger than {} MB", kMaxBody >> 20));
  return FileRange(fd, 0, std::uint64_t(st.st_size)).read();
}

std::map<std::string, std::string> headers_of(const char* text) {
  std::map<std::string, std::string> out;
  auto json = ipc::Json::parse(text, nullptr, false);
  if (!json.is_object()) return out;
  for (const auto& [name, value] : json.items()) {
    if (!value.is_string()) continue;
    std::string n = name;
    for (auto& c : n) c = static_cast<char>(g_ascii_tolower(c));
    out[n] = value.get<std::string>();
  }
  return out;
}

gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), wire::kCallMessage) != 0) return FALSE;
  auto& app = *static_cast<Application*>(data);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(wire::kCallType))) {
    refuse(message, "the call has an unknown form");
    return TRUE;
  }
  // Only a page of the app's own origin may call; the extension offers the
  // function to nothing else, and this holds even if it did.
  if (!app_page(view)) {
    refuse(message, "IPC calls are accepted only from the application's own pages");
    return TRUE;
  }
  const char* name = nullptr;
  const char* args = nullptr;
  const char* headers = nullptr;
  g_variant_get(params, "(&s&s&s)", &name, &args, &headers);

  ipc::Call call;
  call.name = name;
  call.host = &app;
  if (const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "clv-label"))) call.label = label;
  call.headers = headers_of(headers);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (fds && g_unix_fd_list_get_length(fds) > 0) {
    int fd = g_unix_fd_list_get(fds, 0, nullptr);
    auto body = fd >= 0 ? read_body(fd) : Result<Bytes>(fail("IPC request body could not be read"));
    if (fd >= 0 && !body) ::close(fd);
    if (!body) {
      refuse(message, body.error().text);
      return TRUE;
    }
    call.body = std::move(*body);
  } else {
    try {
      call.body = *args ? ipc::Json::parse(args) : ipc::Json::object();
    } catch (const std::exception& e) {
      refuse(message, fmt::format("invalid args for command `{}`: the body is not JSON: {}", call.name, e.what()));
      return TRUE;
    }
  }

  // The answer goes back only while the same document is showing.
  auto* weak = new GWeakRef;
  g_weak_ref_init(weak, view);
  unsigned document = document_of(view);
  g_object_ref(message);
  call.respond = ipc::Responder([&app, weak, document, message](Result<ipc::Answer> result) {
    std::shared_ptr<Reply> reply = make_reply(std::move(result));
    auto send = [weak, document, message, reply] {
      auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(weak));
      if (view && document_of(view) == document && app_page(view)) {
        send_reply(message, *reply);
      } else {
        refuse(message, "the page that asked has gone");
      }
      if (view) g_object_unref(view);
      g_weak_ref_clear(weak);
      delete weak;
      g_object_unref(message);
    };
    // A command answered on the main loop (the quick ones) replies at once;
    // one answered on another thread hands its reply over first.
    if (g_main_context_is_owner(g_main_context_default())) {
      send();
    } else {
      app.post_to_main(std::move(send));
    }
  });
  app.dispatch(call);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED)
    g_object_set_data(G_OBJECT(view), kDocumentKey, GUINT_TO_POINTER(document_of(view) + 1));
}

// Nobody but the owner (this user or root) may change the folder or put a
// module in it.
bool private_folder(const fs::path& dir) {
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != getuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool load_web_extension(WebKitWebContext* context) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  fs::path dir = exe.parent_path() / kExtensionFolder;
  if (!private_folder(dir) || !private_folder(exe.parent_path())) {
    std::fprintf(stderr, "calvora: the web extension folder %s is missing or writable by others; not loaded\n",
                 dir.c_str());
    return false;
  }
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  std::string origin = std::string(kOrigin) + "/";
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(origin.c_str()));
  return true;
}

void attach_byte_channel(Application& app, WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), &app);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace clv::shell
