/*
 * Tables of accepted and refused texts cover two independent checks, number parsing and relative
 * resource paths.
 */
#include "core/c_locale_number.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/relative_path.h"

namespace korvello {
namespace {

TEST(CLocaleNumber, ReadsTheWholeTextOnly) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  // "1,5" must fail because parsing stops at the comma and leaves text over.
  const Case cases[] = {
      {"120", 120.0}, {"1.5", 1.5}, {"-5", -5.0}, {"0x10", 16.0}, {"1e3", 1000.0},
      {" 120", std::nullopt}, {"120 ", std::nullopt}, {"", std::nullopt}, {"1,5", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseWholeCLocaleDouble(c.text), c.expected) << c.text;
  // NaN never equals itself, so it cannot be a row in the table above.
  EXPECT_TRUE(std::isnan(*parseWholeCLocaleDouble("nan")));
  EXPECT_EQ(parseWholeCLocaleDouble("inf"), std::numeric_limits<double>::infinity());
}

TEST(RelativePath, RefusesWhatLeavesTheFolder) {
  // "..a/b.." passes because dots matter only when they form a whole path component.
  for (const char* good : {"a", "a/b.bin", "x.mlmodelc/coremldata.bin", "..a/b.."}) {
    EXPECT_TRUE(isValidModelResourceRelativePath(good)) << good;
  }
  for (const char* bad : {"", "/etc/x", "../x", "a/../../x", "a//b", "a/", "./a", "a/./b", ".."}) {
    EXPECT_FALSE(isValidModelResourceRelativePath(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvello
