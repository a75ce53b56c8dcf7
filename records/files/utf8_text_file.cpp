/*
 * Reads a whole file and returns its bytes only if they are valid UTF-8.
 */
#include "records/files/utf8_text_file.h"

#include <cerrno>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/text/text.h"

namespace korvello {

std::string readUtf8TextFile(const std::string& path) {
  return readUtf8TextFile(*DurableFileSystem::production(), FileURL::file(path));
}

std::string readUtf8TextFile(DurableFileSystem& fileSystem, const FileURL& file) {
  std::string bytes = readFileContents(fileSystem, file);
  // Nothing is repaired or replaced: a single malformed sequence refuses the whole file.
  if (!text::isValidUtf8(bytes)) throwFileError("decode UTF-8", file.fileSystemPath(), EILSEQ);
  return bytes;
}

}  // namespace korvello
