// `CocoaFileError`: the file errors that the record writers report by the
// platform's file-error codes: a missing file or path, a file that is not
// what the writer expected to find, a text file that is not UTF-8. `url` is
// the file concerned, when known. Immutable value.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace korvello {

class CocoaFileError : public Error {
public:
  enum class Case { fileNoSuchFile = 4, fileReadInapplicableStringEncoding = 261, fileWriteFileExists = 516 };

  static CocoaFileError fileNoSuchFile(std::optional<std::string> url = std::nullopt);
  static CocoaFileError fileReadInapplicableStringEncoding(std::string url);
  static CocoaFileError fileWriteFileExists(std::string url);

  Case errorCase() const { return case_; }
  const std::optional<std::string>& url() const { return url_; }

private:
  CocoaFileError(Case c, std::optional<std::string> url);
  Case case_;
  std::optional<std::string> url_;
};

// The whole file as UTF-8 text: `FileError` when it cannot be read,
// `fileReadInapplicableStringEncoding` when its bytes are not UTF-8.
std::string readUtf8TextFile(const std::string& path);

}  // namespace korvello
