// The symbols module: turns the return addresses of a noted throw into the
// place in the program's own sources it came from, with LLVM's reader of the
// program's debugging information (inlined calls included, so a library
// call expanded into the program's code still names the program's line).
// LLVM's headers come first: <link.h> brings <elf.h>, whose macros would
// rename LLVM's own ELF constants.
#include <llvm/DebugInfo/Symbolize/Symbolize.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <string_view>

#include "improve/throw_sites.h"

namespace {

// The program's own sources are its .cc files; libraries' headers and the
// system's sources have other endings or no line information here.
bool own_source(const llvm::DILineInfo& frame) {
  constexpr std::string_view kEnding = ".cc";
  std::string_view file = frame.FileName;
  return frame.Line != 0 && file.size() > kEnding.size() && file.substr(file.size() - kEnding.size()) == kEnding;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool clv_place_of_frames(const std::uintptr_t* pcs, std::size_t n,
                                                                          char* file, std::size_t file_size,
                                                                          unsigned* line, unsigned* column) {
  llvm::symbolize::LLVMSymbolizer::Options options;
  options.Demangle = false;
  llvm::symbolize::LLVMSymbolizer symbolizer(options);
  for (std::size_t i = 0; i < n; ++i) {
    std::uintptr_t call = pcs[i] - 1;  // inside the call, not after it
    Dl_info info;
    link_map* map = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(call), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
      continue;
    if (map->l_name && map->l_name[0]) continue;  // a library's or module's code, not the program's
    auto frames = symbolizer.symbolizeInlinedCode(
        "/proc/self/exe", {call - map->l_addr, llvm::object::SectionedAddress::UndefSection});
    if (!frames) {
      llvm::consumeError(frames.takeError());
      continue;
    }
    for (std::uint32_t k = 0; k < frames->getNumberOfFrames(); ++k) {
      const llvm::DILineInfo& frame = frames->getFrame(k);
      if (!own_source(frame)) continue;
      std::snprintf(file, file_size, "%s", frame.FileName.c_str());
      *line = frame.Line;
      *column = frame.Column;
      return true;
    }
  }
  return false;
}
