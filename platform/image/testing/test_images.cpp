/*
 * Makes test images in memory: Qt encodes a plain one, and the padded variant splices an extra
 * chunk into such a PNG to reach an exact size.
 */
#include "platform/image/testing/test_images.h"

#include <QBuffer>
#include <QImage>

#include <stdexcept>

#include <zlib.h>

namespace korvello::testing {
namespace {

// Most significant byte first, the order PNG uses for chunk lengths and checksums: 258 becomes 00
// 00 01 02.
void appendBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

std::string encodedTestImage(TestImageFormat format, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const char* name = format == TestImageFormat::png ? "PNG" : format == TestImageFormat::jpeg ? "JPEG" : "BMP";
  // The format has to be named because a buffer has no file suffix to tell it from.
  if (!image.save(&buffer, name)) throw std::runtime_error(std::string("Qt cannot write ") + name);
  return bytes.toStdString();
}

std::string paddedTestPng(std::size_t byteCount) {
  std::string png = encodedTestImage(TestImageFormat::png, 1, 1);
  // A chunk costs 12 bytes besides its data; it goes right after IHDR, which
  // ends 33 bytes in (signature 8, IHDR 25).
  constexpr std::size_t kChunkOverhead = 12;
  constexpr std::size_t kAfterHeader = 33;
  // Checked before the subtraction below, which is unsigned and would wrap to a huge length.
  if (byteCount < png.size() + kChunkOverhead) throw std::invalid_argument("too small for a padded PNG");
  const std::size_t dataLength = byteCount - png.size() - kChunkOverhead;
  std::string chunk;
  appendBigEndian32(chunk, static_cast<std::uint32_t>(dataLength));
  // The lower-case first letter marks the chunk as ancillary, so a reader that does not know it
  // may skip it. Type and data are kept together because the CRC covers both, but not the length.
  std::string typeAndData = "prVt" + std::string(dataLength, '\0');
  chunk += typeAndData;
  appendBigEndian32(chunk, static_cast<std::uint32_t>(
                               crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()),
                                     static_cast<uInt>(typeAndData.size()))));
  png.insert(kAfterHeader, chunk);
  return png;
}

}  // namespace korvello::testing
