// The web-process side of the byte channel, loaded by WebKit into every web
// process of the application. It offers the page's bridge one function, in
// main frames of the app's own origin only, that sends a command to the
// application as a user message. Raw-bytes answers come back as a descriptor
// (a read-only file or a sealed memfd) that is read straight into an
// ArrayBuffer JavaScriptCore allocated, so no byte goes through the URL
// scheme's 8 KiB-per-turn reader.
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "shell/byte_channel_wire.h"

namespace {

namespace wire = clv::shell::wire;

// The origin prefix ("clv://app/") the application passes at start.
std::string g_origin;

constexpr const char* kDocumentKey = "clv-document";

// Each new document of a page's main frame gets a new number; an answer that
// arrives for an older one is dropped with its descriptor.
guint current_document(WebKitWebPage* page) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(page), kDocumentKey));
}

struct Pending {
  guint document = 0;
  JSCContext* context = nullptr;
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;
  ~Pending() {
    g_clear_object(&resolve);
    g_clear_object(&reject);
    g_clear_object(&context);
  }
};

void settle(JSCValue* fn, JSCValue* value) {
  JSCValue* r = jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  g_clear_object(&r);
}

void reject_with(Pending& p, const char* text) {
  JSCValue* v = jsc_value_new_string(p.context, text);
  settle(p.reject, v);
  g_object_unref(v);
}

bool pread_all(int fd, guint8* out, guint64 offset, guint64 length) {
  while (length > 0) {
    ssize_t n = pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += guint64(n);
    length -= guint64(n);
  }
  return true;
}

// A fresh buffer's pages are mapped one fault at a time while the read fills
// it, and on some machines (virtual ones above all) a fault costs more than
// copying the page: eight times the copy for a 512 KB answer. Asking for huge
// pages over the 2 MiB blocks the buffer touches maps each block in one
// fault. The blocks may reach past the buffer into the engine's own heap
// around it, which is only ever advice; where the kernel declines, the read
// goes on as before.
void advise_huge_pages(guint8* data, guint64 length) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
  auto start = reinterpret_cast<std::uintptr_t>(data) & ~(kHugePage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + length + kHugePage - 1) & ~(kHugePage - 1);
  madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// The answer's range read into a fresh ArrayBuffer.
JSCValue* read_answer(Pending& p, WebKitUserMessage* reply, guint64 offset, guint64 length) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  int fd = -1;
  if (length > 0) {
    if (!fds || g_unix_fd_list_get_length(fds) <= wire::kReplyFd) return nullptr;
    fd = g_unix_fd_list_get(fds, wire::kReplyFd, nullptr);
    if (fd < 0) return nullptr;
  }
  JSCValue* array = jsc_value_new_typed_array(p.context, JSC_TYPED_ARRAY_UINT8, length);
  gsize n = 0;
  auto* data = static_cast<guint8*>(jsc_value_typed_array_get_data(array, &n));
  if (data && length > 0) advise_huge_pages(data, length);
  bool ok = length == 0 || (data && n == length && pread_all(fd, data, offset, length));
  if (fd >= 0) close(fd);
  if (!ok) {
    g_object_unref(array);
    return nullptr;
  }
  JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  return buffer;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  auto* page = WEBKIT_WEB_PAGE(source);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, &error);
  // The page moved on: nothing reaches the new document, and the reply's
  // descriptors close with it.
  if (pending->document != current_document(page)) {
    g_clear_error(&error);
    g_clear_object(&reply);
    delete pending;
    return;
  }
  if (!reply) {
    reject_with(*pending, error ? error->message : "the application did not answer");
    g_clear_error(&error);
    delete pending;
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(wire::kReplyType))) {
    reject_with(*pending, "the application's answer has an unknown form");
  } else {
    guint32 kind = 0;
    const char* text = nullptr;
    guint64 offset = 0, length = 0;
    g_variant_get(params, "(u&stt)", &kind, &text, &offset, &length);
    if (kind == wire::kBytes) {
      if (JSCValue* buffer = read_answer(*pending, reply, offset, length)) {
        settle(pending->resolve, buffer);
        g_object_unref(buffer);
      } else {
        reject_with(*pending, "the answer's bytes could not be read");
      }
    } else {
      JSCValue* v = jsc_value_new_string(pending->context, text);
      settle(kind == wire::kJson ? pending->resolve : pending->reject, v);
      g_object_unref(v);
    }
  }
  g_object_unref(reply);
  delete pending;
}

// A raw body travels as a sealed memfd, so the application reads it without
// a copy through the message.
int body_memfd(JSCValue* body) {
  const guint8* data = nullptr;
  gsize size = 0;
  if (jsc_value_is_array_buffer(body)) {
    data = static_cast<const guint8*>(jsc_value_array_buffer_get_data(body, &size));
  } else if (jsc_value_is_typed_array(body)) {
    gsize count = 0;
    data = static_cast<const guint8*>(jsc_value_typed_array_get_data(body, &count));
    size = jsc_value_typed_array_get_size(body);
  } else {
    return -1;
  }
  int fd = memfd_create("clv-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    data += n;
    size -= gsize(n);
  }
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

struct Executor {
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;
};

// The page a function was offered to. A document's script may still run
// while its page is being destroyed (a window closing), so the functions hold
// the page weakly and find it gone rather than use what was freed.
struct PageRef {
  explicit PageRef(WebKitWebPage* page) { g_weak_ref_init(&ref, page); }
  ~PageRef() { g_weak_ref_clear(&ref); }
  GWeakRef ref;
};

WebKitWebPage* page_of(gpointer data) {
  return static_cast<WebKitWebPage*>(g_weak_ref_get(&static_cast<PageRef*>(data)->ref));
}

// __CLV_CALL__(command, argsJson, headersJson, body) -> Promise
JSCValue* page_call(GPtrArray* args, gpointer data) {
  WebKitWebPage* page = page_of(data);
  JSCContext* context = jsc_context_get_current();
  Executor ex;
  JSCValue* promise = jsc_value_new_promise(
      context,
      [](JSCValue* resolve, JSCValue* reject, gpointer d) {
        auto* e = static_cast<Executor*>(d);
        e->resolve = JSC_VALUE(g_object_ref(resolve));
        e->reject = JSC_VALUE(g_object_ref(reject));
      },
      &ex);
  auto* pending = new Pending;
  pending->document = page ? current_document(page) : 0;
  pending->context = JSC_CONTEXT(g_object_ref(context));
  pending->resolve = ex.resolve;
  pending->reject = ex.reject;
  if (!pending->resolve || !pending->reject) {
    delete pending;
    g_clear_object(&page);
    return promise;
  }
  if (!page) {
    reject_with(*pending, "the page has gone");
    delete pending;
    return promise;
  }

  auto arg = [&](guint i) -> JSCValue* { return i < args->len ? JSC_VALUE(g_ptr_array_index(args, i)) : nullptr; };
  if (!arg(0) || !jsc_value_is_string(arg(0))) {
    reject_with(*pending, "the command name is missing");
    delete pending;
    g_object_unref(page);
    return promise;
  }
  auto text_of = [&](guint i, const char* fallback) -> char* {
    JSCValue* v = arg(i);
    return v && jsc_value_is_string(v) ? jsc_value_to_string(v) : g_strdup(fallback);
  };
  char* command = jsc_value_to_string(arg(0));
  char* args_json = text_of(1, "{}");
  char* headers_json = text_of(2, "{}");

  GUnixFDList* fds = nullptr;
  JSCValue* body = arg(3);
  if (body && !jsc_value_is_null(body) && !jsc_value_is_undefined(body)) {
    int fd = body_memfd(body);
    if (fd < 0) {
      reject_with(*pending, "the request body could not be handed over");
      delete pending;
      g_object_unref(page);
      g_free(command);
      g_free(args_json);
      g_free(headers_json);
      return promise;
    }
    fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    g_free(args_json);
    args_json = g_strdup("");
  }
  GVariant* params = g_variant_new(wire::kCallType, command, args_json, headers_json);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(wire::kCallMessage, params, fds);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
  g_object_unref(page);
  g_clear_object(&fds);
  g_free(command);
  g_free(args_json);
  g_free(headers_json);
  return promise;
}

// A closed study leaves its ArrayBuffers to the engine's collector, which
// runs on allocation and may then not run for minutes in an idle page: the
// web process held some 600 MB of a closed CT folder that way. JavaScriptCore
// exports a synchronous full collection beside its public JSGarbageCollect
// (which only hints that a collection would pay); it is looked up when
// called, so an engine without it falls back to the hint. What the engine's
// own allocator (libpas) then holds free is given back at once rather than
// when its scavenger next passes, and so are free malloc pages.
using FullCollect = void (*)(JSContextRef);
using ReleaseFreeMemory = void (*)();

FullCollect full_collect() {
  static auto fn = reinterpret_cast<FullCollect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  return fn;
}

// WTF::releaseFastMallocFreeMemory(), exported by JavaScriptCore.
ReleaseFreeMemory release_free_memory() {
  static auto fn = reinterpret_cast<ReleaseFreeMemory>(dlsym(RTLD_DEFAULT, "_ZN3WTF27releaseFastMallocFreeMemoryEv"));
  return fn;
}

// __CLV_COLLECT__() -> undefined
JSCValue* page_collect(GPtrArray*, gpointer data) {
  WebKitWebPage* page = page_of(data);
  if (!page) return jsc_value_new_undefined(jsc_context_get_current());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef global = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(page);
  if (global) {
    if (FullCollect collect = full_collect()) {
      collect(global);
    } else {
      JSGarbageCollect(global);
    }
  }
  if (ReleaseFreeMemory release = release_free_memory()) release();
  malloc_trim(0);
  return jsc_value_new_undefined(jsc_context_get_current());
}

void offer_function(JSCContext* context, const char* name, GCallback callback, WebKitWebPage* page) {
  JSCValue* fn = jsc_value_new_function_variadic(
      context, name, callback, new PageRef(page), [](gpointer d) { delete static_cast<PageRef*>(d); }, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_set_property(global, name, fn);
  g_object_unref(global);
  g_object_unref(fn);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data(G_OBJECT(page), kDocumentKey, GUINT_TO_POINTER(current_document(page) + 1));
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || g_origin.empty() || !g_str_has_prefix(uri, g_origin.c_str())) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  offer_function(context, wire::kPageFunction, G_CALLBACK(page_call), page);
  offer_function(context, wire::kCollectFunction, G_CALLBACK(page_collect), page);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* user_data) {
  auto* v = const_cast<GVariant*>(user_data);
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) g_origin = g_variant_get_string(v, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
