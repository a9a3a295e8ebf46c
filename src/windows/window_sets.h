// Viewer windows come in sets of two: set 0 is "main" and "second", set n
// (from 1) "p{n}" and "p{n}-second".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "ipc/call.h"

namespace clv::windows {

// "p{n}" and "p{n}-second" give n (one optional leading "+"); every other label gives 0.
std::uint32_t patient_number(std::string_view label);

std::pair<std::string, std::string> window_labels(std::uint32_t set);

// How many of the set's two windows exist now (0, 1 or 2).
int count_open_windows(ipc::Host& host, std::uint32_t set);

}  // namespace clv::windows
