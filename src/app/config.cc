/*
 * Parses the two embedded JSON texts into the fields of one AppConfig.
 */
#include "app/config.h"

namespace clv::app {

AppConfig build_config() {
  AppConfig config;
  config.conf = ipc::Json::parse(embedded_conf_json());
  config.capabilities = ipc::Json::parse(embedded_capabilities_json());
  return config;
}

}  // namespace clv::app
