#include "improve/throw_sites.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <typeinfo>

namespace clv::improve {

namespace {

constexpr int kMaxFrames = 48;
// Throws still remembered: enough for the one a task boundary catches to be
// among them while other threads throw and catch their own.
constexpr std::size_t kRemembered = 32;

struct Thrown {
  const void* object = nullptr;
  std::array<std::uintptr_t, kMaxFrames> pcs{};
  int n = 0;
};

struct ThrowLog {
  std::mutex mu;
  std::array<Thrown, kRemembered> ring;
  std::size_t next = 0;
};

ThrowLog& throw_log() {
  static ThrowLog* log = new ThrowLog;  // never destroyed: throws may come during exit
  return *log;
}

// The frames of the noting itself: this function and __cxa_throw.
constexpr int kNotingFrames = 2;

[[gnu::noinline]] void note_throw(const void* object) {
  void* frames[kMaxFrames + kNotingFrames];
  int n = backtrace(frames, kMaxFrames + kNotingFrames) - kNotingFrames;
  ThrowLog& log = throw_log();
  std::lock_guard lock(log.mu);
  Thrown& t = log.ring[log.next++ % kRemembered];
  t.object = object;
  t.n = n < 0 ? 0 : n;
  for (int i = 0; i < t.n; ++i) t.pcs[i] = reinterpret_cast<std::uintptr_t>(frames[i + kNotingFrames]);
}

std::optional<Thrown> find_throw(const void* object) {
  ThrowLog& log = throw_log();
  std::lock_guard lock(log.mu);
  for (std::size_t i = 1; i <= kRemembered; ++i) {
    const Thrown& t = log.ring[(log.next - i) % kRemembered];
    if (t.object == object && t.n > 0) return t;
  }
  return std::nullopt;
}

// A module is loaded only from a folder and file no other user may write.
bool private_to_owner(const std::filesystem::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (st.st_uid == 0 || st.st_uid == geteuid());
}

PlaceOfFrames load_symbols_module() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return nullptr;
  fs::path file = exe.parent_path() / kSymbolsModuleFile;
  if (!private_to_owner(exe.parent_path()) || !private_to_owner(file)) return nullptr;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle ? reinterpret_cast<PlaceOfFrames>(dlsym(handle, kPlaceOfFramesSymbol)) : nullptr;
}

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

}  // namespace

std::optional<SourcePlace> throw_place(const std::exception& thrown) {
  auto t = find_throw(dynamic_cast<const void*>(&thrown));
  if (!t) return std::nullopt;
  static const PlaceOfFrames place_of = load_symbols_module();
  char file[1024];
  SourcePlace place;
  if (!place_of || !place_of(t->pcs.data(), static_cast<std::size_t>(t->n), file, sizeof file, &place.line, &place.column))
    return std::nullopt;
  place.file = file;
  return place;
}

}  // namespace clv::improve

// Takes the C++ runtime's throw over: notes where it came from, then throws
// through the runtime's own.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  static const auto real = reinterpret_cast<clv::improve::CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  clv::improve::note_throw(object);
  real(object, type, destroy);
  __builtin_unreachable();
}
