// Image types of the files a user chooses: the type a file-name extension
// names, and the type of the image that bytes hold, told from the bytes
// alone by reading the image's header.
//
//   if (imageTypeOfExtension("png") == ImageType::png) ...
//   std::optional<ImageType> detected = detectedImageType(bytes);
//
// Pure functions, safe from any thread at once; the detection reads only the
// image's header (a signature alone is no image: the header must give a size
// that is not empty), and nothing touches the disk.
#pragma once

#include <optional>
#include <string_view>

namespace korvello {

enum class ImageType {
  png,
  jpeg,
  // A GIF or BMP image: an image, but none that we take.
  other,
};

// "png" gives PNG; "jpg", "jpeg" and "jpe" give JPEG, in any letter case;
// every other extension (the empty one too) names no type we take.
std::optional<ImageType> imageTypeOfExtension(std::string_view extension);

// The type of the image the bytes hold, decided by their content; nullopt
// when no image header with a size is found in them.
std::optional<ImageType> detectedImageType(std::string_view bytes);

}  // namespace korvello
