#include "records/files/utf8_text_file.h"

#include <cerrno>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/text/text.h"

namespace korvello {

std::string readUtf8TextFile(const std::string& path) {
  std::string bytes = readFileContents(path);
  if (!text::isValidUtf8(bytes)) throwFileError("decode UTF-8", path, EILSEQ);
  return bytes;
}

std::string readUtf8TextFile(DurableFileSystem& fileSystem, const FileURL& file) {
  std::string bytes = readFileContents(fileSystem, file);
  if (!text::isValidUtf8(bytes)) throwFileError("decode UTF-8", file.fileSystemPath(), EILSEQ);
  return bytes;
}

}  // namespace korvello
