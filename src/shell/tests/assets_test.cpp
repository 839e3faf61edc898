#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace strovant::shell {
namespace {

// The program ships the page and what the page loads, nothing else: the sample pages and their fixture
// are development tools (the dev server and the browser tests build them) and stay out of the table.
TEST(EmbeddedAssets, HoldThePageAndNoneOfTheSamplePages) {
  std::vector<std::string> paths;
  for (const auto& asset : embedded_assets()) paths.emplace_back(asset.path);
  if (paths.empty()) GTEST_SKIP() << "built without the UI toolchain: the table is empty";
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/index.html"), paths.end());
  for (const std::string_view sample : {"/kit-sample.html", "/chart-sample.html", "/screens-sample.html",
                                        "/stock-sample.html", "/assets/fixture.js"}) {
    EXPECT_EQ(std::find(paths.begin(), paths.end(), sample), paths.end()) << sample;
  }
  for (const auto& path : paths) {
    EXPECT_EQ(path.find("sample"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace strovant::shell
