#include "platform/image/image_type.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace korvello {

std::optional<ImageType> imageTypeOfExtension(std::string_view extension) {
  std::string lower(extension);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "png") return ImageType::png;
  static constexpr std::array<std::string_view, 3> kJpegExtensions{"jpg", "jpeg", "jpe"};
  if (std::ranges::find(kJpegExtensions, lower) != kJpegExtensions.end()) return ImageType::jpeg;
  return std::nullopt;
}

std::optional<ImageType> detectedImageType(std::string_view bytes) {
  // The buffer reads the caller's bytes in place; nothing is copied.
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  // The content decides, never a name: there is none here.
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return std::nullopt;
  const QByteArray format = reader.format().toLower();
  // A signature alone is no image: the header must tell its size.
  if (!reader.size().isValid()) return std::nullopt;
  if (format == "png") return ImageType::png;
  if (format == "jpeg" || format == "jpg") return ImageType::jpeg;
  if (format.isEmpty()) return std::nullopt;
  return ImageType::other;
}

}  // namespace korvello
