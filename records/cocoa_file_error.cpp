/*
 * Builds the errors that record writers report with platform file codes, and reads text files that
 * must be UTF-8.
 */
#include "records/cocoa_file_error.h"

#include <fmt/format.h>

#include "core/posix_file.h"
#include "core/text/text.h"

namespace korvello {

namespace {

const char* caseName(CocoaFileError::Case c) {
  switch (c) {
    case CocoaFileError::Case::fileNoSuchFile: return "fileNoSuchFile";
    case CocoaFileError::Case::fileReadInapplicableStringEncoding: return "fileReadInapplicableStringEncoding";
    case CocoaFileError::Case::fileWriteFileExists: return "fileWriteFileExists";
  }
  // Reached for a value outside the enumeration, which a cast could produce.
  return "unknown";
}

}  // namespace

// The base class is initialised first, so the message is composed while `url` still holds its
// text, and the move into `url_` comes after. Without a path the message is the case name alone.
CocoaFileError::CocoaFileError(Case c, std::optional<std::string> url)
    : Error("CocoaFileError", static_cast<int>(c),
            url ? fmt::format("{}: {}", caseName(c), *url) : std::string(caseName(c))),
      case_(c),
      url_(std::move(url)) {}

CocoaFileError CocoaFileError::fileNoSuchFile(std::optional<std::string> url) {
  return CocoaFileError(Case::fileNoSuchFile, std::move(url));
}

CocoaFileError CocoaFileError::fileReadInapplicableStringEncoding(std::string url) {
  return CocoaFileError(Case::fileReadInapplicableStringEncoding, std::move(url));
}

CocoaFileError CocoaFileError::fileWriteFileExists(std::string url) {
  return CocoaFileError(Case::fileWriteFileExists, std::move(url));
}

std::string readUtf8TextFile(const std::string& path) {
  std::string bytes = readFileContents(path);
  // An empty file passes, and the bytes are returned unchanged.
  if (!text::isValidUtf8(bytes)) throw CocoaFileError::fileReadInapplicableStringEncoding(path);
  return bytes;
}

}  // namespace korvello
