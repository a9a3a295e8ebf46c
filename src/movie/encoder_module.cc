// Opens movies through the encoder module beside the program, loaded once.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "movie/mp4_encoder.h"

namespace clv::movie {

namespace {

constexpr char kNoModule[] = "เครื่องนี้บันทึกวิดีโอ MP4 ไม่ได้";

// A module is loaded only from a folder and file no other user may write.
bool private_to_owner(const std::filesystem::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (st.st_uid == 0 || st.st_uid == geteuid());
}

struct Module {
  OpenMp4Encoder open = nullptr;
  std::string error;
};

Module load_module() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {nullptr, "the program's folder is unknown"};
  fs::path file = exe.parent_path() / kMovieModuleFile;
  if (!private_to_owner(exe.parent_path()) || !private_to_owner(file))
    return {nullptr, fmt::format("{} is missing or writable by others", file.string())};
  // Kept for the rest of the run: encoders made by it may still be alive.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return {nullptr, dlerror()};
  auto open = reinterpret_cast<OpenMp4Encoder>(dlsym(handle, kOpenMp4EncoderSymbol));
  if (!open) return {nullptr, fmt::format("{} has no encoder", file.string())};
  return {open, {}};
}

}  // namespace

Result<std::unique_ptr<Mp4Encoder>> Mp4Encoder::open(const MovieFormat& format) {
  static const Module module = load_module();
  if (!module.open) return fail(fmt::format("{}: {}", kNoModule, module.error));
  std::string error;
  Mp4Encoder* encoder = module.open(format, error);
  if (!encoder) return fail(error);
  return std::unique_ptr<Mp4Encoder>(encoder);
}

}  // namespace clv::movie
