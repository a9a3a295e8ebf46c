// The online services' targets of the test-only desktop program: the
// stand-in maker's server and its certificate authority, taken from the
// environment the test starts the program with. The
// program users get links the fixed targets instead.
#include <cstdlib>

#include "online/targets.h"

namespace clv::online {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

Targets targets() {
  return Targets{env("CLV_TEST_MAKER_ORIGIN"), env("CLV_TEST_MAKER_CA"), {}};
}

}  // namespace clv::online
