#pragma once

#include <string_view>

namespace clv::shell {

// The page side of the bridge (bridge.js), compiled in.
std::string_view bridge_script();

}  // namespace clv::shell
