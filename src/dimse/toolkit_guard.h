// DCMTK throws on some values from outside where it would otherwise return an
// error: its directory-record reader throws std::out_of_range for a Directory
// Record Type (0004,1430) of 33 bytes or more, whatever data set holds it.
// Every call that hands DCMTK bytes from a peer or a file goes through
// toolkit_call, so that a throw fails that read like any other read error
// and never leaves the thread that made it.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "ipc/result.h"

namespace clv::dimse {

// The start of the failure text of a throw; the fuzz targets look for it.
inline constexpr std::string_view kToolkitThrew = "the DICOM toolkit failed on this data set: ";

// `read()` returns a Result or a Status; a throw becomes its failure.
template <class F>
auto toolkit_call(F&& read) -> std::invoke_result_t<F&> {
  try {
    return read();
  } catch (const std::exception& e) {
    return fail(std::string(kToolkitThrew) + e.what());
  } catch (...) {
    return fail(std::string(kToolkitThrew) + "unknown exception");
  }
}

inline bool is_toolkit_throw(std::string_view text) { return text.starts_with(kToolkitThrew); }

}  // namespace clv::dimse
