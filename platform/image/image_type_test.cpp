/*
 * Checks the extension lookup against a table, and the content detection against images encoded at
 * run time and against hand-cut headers. The cut inputs sit on the exact byte limits of the
 * detection, so a change to how many header bytes it needs shows up here. Detection cases pass raw
 * bytes only, with no file name involved.
 */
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
  // The padding chunk starts at byte 33, just past the part of a PNG that the detection reads.
  EXPECT_EQ(detectedImageType(testing::paddedTestPng(4096)), ImageType::png) << "a private chunk is skipped";
  EXPECT_EQ(detectedImageType(""), std::nullopt);
  EXPECT_EQ(detectedImageType("not an image at all"), std::nullopt);
  // The explicit length 8 is the signature's; with the 20 characters appended the input has 28
  // bytes, fewer than the 33 a PNG header needs.
  std::string signatureOnly("\x89PNG\r\n\x1a\n", 8);
  signatureOnly.append("and nothing of a PNG");
  EXPECT_EQ(detectedImageType(signatureOnly), std::nullopt);
  EXPECT_EQ(detectedImageType(encodedTestImage(TestImageFormat::png).substr(8)), std::nullopt)
      << "a PNG without its signature";
}

TEST(ImageTypeTest, AHeaderWithoutASizeIsNoImage) {
  const std::string png = encodedTestImage(TestImageFormat::png);
  const std::string jpeg = encodedTestImage(TestImageFormat::jpeg);
  std::string emptyPng = png;
  // Offset 16 is the width: 8 signature bytes, then IHDR's 4 length and 4 type bytes.
  emptyPng.replace(16, 4, std::string(4, '\0'));  // width 0
  // Through the markers before the frame header, but not to its size.
  const std::size_t frame = jpeg.find("\xFF\xC0");
  // Stops the test here, because the cuts below add to `frame` and would wrap round from npos.
  ASSERT_NE(frame, std::string::npos);
  // The JPEG cuts follow from the frame layout: marker 2, length 2, precision 1, height 2 and
  // width 2 make 9 bytes, so frame + 6 ends inside the height and frame + 9 is just enough.
  // Literals with NUL bytes carry their length, or the string would end at the first one.
  const std::pair<std::string, std::optional<ImageType>> cases[] = {
      {png.substr(0, 32), std::nullopt},
      {emptyPng, std::nullopt},
      {jpeg.substr(0, 2), std::nullopt},
      {jpeg.substr(0, frame + 6), std::nullopt},
      {jpeg.substr(0, frame + 9), ImageType::jpeg},
      {std::string("\xFF\xD8\xFF\xDA\x00\x02", 6), std::nullopt},
      {std::string("GIF89a\x03\x00\x02\x00\x00\x00\x00", 13), ImageType::other},
      {std::string("GIF89a\x00\x00\x02\x00\x00\x00\x00", 13), std::nullopt},
      {std::string("GIF8", 4), std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(detectedImageType(bytes), expected) << bytes.size();
}

}  // namespace
}  // namespace korvello
