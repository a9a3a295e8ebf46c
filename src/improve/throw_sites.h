// Where exceptions were thrown. Every throw in the process goes through the
// C++ runtime's __cxa_throw, which this program takes over to note the
// throwing thread's return addresses before handing on to the runtime's own;
// a panic record then names the place in the program's sources the throw
// came from, not the place that caught it. The addresses become a place only
// when a panic is recorded, through the symbols module beside the program
// (LLVM's reader of the program's debugging information).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace clv::improve {

// A place in the program's sources.
struct SourcePlace {
  std::string file;  // as the debugging information names it, folders included
  unsigned line = 0;
  unsigned column = 0;
};

// The symbols module's entry: the first frame among `pcs` (return addresses,
// innermost first) that lies in the program's own sources, its file written
// to `file`. False when none does.
using PlaceOfFrames = bool (*)(const std::uintptr_t* pcs, std::size_t n, char* file, std::size_t file_size,
                               unsigned* line, unsigned* column);
inline constexpr char kPlaceOfFramesSymbol[] = "clv_place_of_frames";
inline constexpr char kSymbolsModuleFile[] = "calvora-symbols.so";

// The place `thrown` was thrown from, or none when it is not known (not
// noted, no module, no debugging information).
std::optional<SourcePlace> throw_place(const std::exception& thrown);

}  // namespace clv::improve
