// The configuration built into the program: the maker's host setting reaches
// every address made from it.
#include "app/config.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/lifecycle.h"

namespace clv::app {
namespace {

TEST(BuiltConfig, TheMakerServerSettingIsFilledIn) {
  const std::string host = CLV_EXPECTED_MAKER_HOST;
  AppConfig config = build_config();
  EXPECT_EQ(config.conf.value("makerServer", ""), host);
  EXPECT_EQ(config.conf["plugins"]["updater"]["endpoints"], ipc::Json::array({"https://" + host + "/calvora/latest.json"}));
  EXPECT_EQ(user_guide_url(config.conf), "https://" + host + "/calvora/guide.pdf");
  // No build setting is left as its placeholder.
  std::string text(embedded_conf_json());
  std::smatch left;
  EXPECT_FALSE(std::regex_search(text, left, std::regex("@[A-Z_]+@"))) << left.str();
}

}  // namespace
}  // namespace clv::app
