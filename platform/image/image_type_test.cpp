#include "platform/image/image_type.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/image/testing/test_images.h"

namespace korvello {
namespace {

using testing::encodedTestImage;
using testing::TestImageFormat;

TEST(ImageTypeTest, ExtensionsNameOnlyPngAndJpegInAnyCase) {
  const std::pair<const char*, std::optional<ImageType>> cases[] = {
      {"png", ImageType::png},  {"PNG", ImageType::png},  {"jpg", ImageType::jpeg}, {"JPEG", ImageType::jpeg},
      {"jpe", ImageType::jpeg}, {"gif", std::nullopt},    {"heic", std::nullopt},   {"tiff", std::nullopt},
      {"", std::nullopt},       {"png ", std::nullopt},   {"pn", std::nullopt},
  };
  for (const auto& [extension, expected] : cases) EXPECT_EQ(imageTypeOfExtension(extension), expected) << extension;
}

TEST(ImageTypeTest, TheContentDecidesTheDetectedType) {
  EXPECT_EQ(detectedImageType(encodedTestImage(TestImageFormat::png)), ImageType::png);
  EXPECT_EQ(detectedImageType(encodedTestImage(TestImageFormat::jpeg)), ImageType::jpeg);
  EXPECT_EQ(detectedImageType(encodedTestImage(TestImageFormat::bmp)), ImageType::other);
  EXPECT_EQ(detectedImageType(testing::paddedTestPng(4096)), ImageType::png) << "a private chunk is skipped";
  EXPECT_EQ(detectedImageType(""), std::nullopt);
  EXPECT_EQ(detectedImageType("not an image at all"), std::nullopt);
  std::string signatureOnly("\x89PNG\r\n\x1a\n", 8);
  signatureOnly.append("and nothing of a PNG");
  EXPECT_EQ(detectedImageType(signatureOnly), std::nullopt);
  EXPECT_EQ(detectedImageType(encodedTestImage(TestImageFormat::png).substr(8)), std::nullopt)
      << "a PNG without its signature";
}

}  // namespace
}  // namespace korvello
