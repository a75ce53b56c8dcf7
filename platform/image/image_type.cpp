#include "platform/image/image_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>

namespace korvello {
namespace {

std::uint32_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

std::uint32_t bigEndian16(std::string_view bytes, std::size_t at) {
  return byteAt(bytes, at) << 8 | byteAt(bytes, at + 1);
}
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  return bigEndian16(bytes, at) << 16 | bigEndian16(bytes, at + 2);
}
std::uint32_t littleEndian16(std::string_view bytes, std::size_t at) {
  return byteAt(bytes, at) | byteAt(bytes, at + 1) << 8;
}
std::uint32_t littleEndian32(std::string_view bytes, std::size_t at) {
  return littleEndian16(bytes, at) | littleEndian16(bytes, at + 2) << 16;
}

// The signature, then IHDR first with its 13 bytes, and a size in it.
bool isPng(std::string_view bytes) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (bytes.size() < 33 || !bytes.starts_with(kSignature)) return false;
  if (bigEndian32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return false;
  const std::uint32_t width = bigEndian32(bytes, 16);
  const std::uint32_t height = bigEndian32(bytes, 20);
  // The format bounds both at 2^31 - 1.
  return width > 0 && height > 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF;
}

// Start of image, then markers up to a start of frame that gives the size;
// a scan or the end before it means the header never said how large it is.
bool isJpeg(std::string_view bytes) {
  if (bytes.size() < 4 || byteAt(bytes, 0) != 0xFF || byteAt(bytes, 1) != 0xD8) return false;
  std::size_t at = 2;
  while (at < bytes.size()) {
    if (byteAt(bytes, at) != 0xFF) return false;
    while (at < bytes.size() && byteAt(bytes, at) == 0xFF) ++at;  // fill bytes
    if (at >= bytes.size()) return false;
    const std::uint32_t marker = byteAt(bytes, at++);
    // Markers without a length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (marker == 0xD9 || marker == 0xDA) return false;
    if (at + 2 > bytes.size()) return false;
    const std::uint32_t length = bigEndian16(bytes, at);
    const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      // Length, precision, height and width: the size is all that is asked.
      if (length < 8 || at + 7 > bytes.size()) return false;
      return bigEndian16(bytes, at + 3) > 0 && bigEndian16(bytes, at + 5) > 0;
    }
    if (length < 2 || at + length > bytes.size()) return false;
    at += length;
  }
  return false;
}

bool isGif(std::string_view bytes) {
  if (bytes.size() < 10 || !(bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))) return false;
  return littleEndian16(bytes, 6) > 0 && littleEndian16(bytes, 8) > 0;
}

// The file header, then a core (12 bytes) or later (40 and more) info header.
bool isBmp(std::string_view bytes) {
  if (bytes.size() < 26 || !bytes.starts_with("BM")) return false;
  const std::uint32_t infoSize = littleEndian32(bytes, 14);
  if (infoSize == 12) return littleEndian16(bytes, 18) > 0 && littleEndian16(bytes, 20) > 0;
  if (infoSize < 40) return false;
  const auto width = static_cast<std::int32_t>(littleEndian32(bytes, 18));
  const auto height = static_cast<std::int32_t>(littleEndian32(bytes, 22));  // negative: top-down rows
  return width > 0 && height != 0;
}

}  // namespace

std::optional<ImageType> imageTypeOfExtension(std::string_view extension) {
  std::string lower(extension);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "png") return ImageType::png;
  static constexpr std::array<std::string_view, 3> kJpegExtensions{"jpg", "jpeg", "jpe"};
  if (std::ranges::find(kJpegExtensions, lower) != kJpegExtensions.end()) return ImageType::jpeg;
  return std::nullopt;
}

std::optional<ImageType> detectedImageType(std::string_view bytes) {
  if (isPng(bytes)) return ImageType::png;
  if (isJpeg(bytes)) return ImageType::jpeg;
  if (isGif(bytes) || isBmp(bytes)) return ImageType::other;
  return std::nullopt;
}

}  // namespace korvello
