/*
 * Checks both directions for every padding length, then texts that miss the canonical form.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

TEST(Base64Test, EncodesWithPaddingAndDecodesBack) {
  // The last case passes its length because its zero byte would otherwise end the string.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain), encoded);
    EXPECT_EQ(base64DecodeStrict(encoded), plain) << encoded;
  }
}

TEST(Base64Test, StrictDecodingRefusesEverythingButTheCanonicalForm) {
  // In "Zg==Zg==" the first group's padding is looked up as data and fails.
  for (const char* text : {"Zg", "Zg=", "Zg==\n", " Zm8=", "Zm8", "Zh==", "Zm9=", "Z===", "=Zm8", "Zm-v", "Zm_v",
                           "Zg==Zg=="}) {
    EXPECT_FALSE(base64DecodeStrict(text)) << text;
  }
}

}  // namespace
}  // namespace korvello
