// Test support: small images encoded by Qt's own writers, so tests hold real
// PNG, JPEG and BMP files without fixtures on disk or Qt in their own code.
// Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace korvello::testing {

enum class TestImageFormat { png, jpeg, bmp };

// A `width` by `height` image of one colour in `format`.
std::string encodedTestImage(TestImageFormat format, int width = 3, int height = 2);

// A PNG of exactly `byteCount` bytes (at least 100): a small image with a
// private chunk that pads it, which every reader skips.
std::string paddedTestPng(std::size_t byteCount);

}  // namespace korvello::testing
