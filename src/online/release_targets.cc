/*
 * Builds the release targets: the build-time maker host over HTTPS, the system's trust store, the
 * executable's folder.
 */
#include "online/targets.h"

#ifndef CLV_MAKER_SERVER_HOST
#error "CLV_MAKER_SERVER_HOST names the maker's web server (the maker_server_host build setting)"
#endif

namespace clv::online {

Targets targets() { return Targets{std::string("https://") + CLV_MAKER_SERVER_HOST, {}, {}}; }

}  // namespace clv::online
