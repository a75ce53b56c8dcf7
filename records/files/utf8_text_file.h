// Reading a record's text files, which must be UTF-8.
#pragma once

#include <string>

#include "core/durable_file_system.h"
#include "core/file_url.h"

namespace korvello {

// The whole file as UTF-8 text. Throws `FileError` when it cannot be read,
// and `FileError` with EILSEQ when its bytes are not UTF-8.
std::string readUtf8TextFile(const std::string& path);
// The same through the file-system seam.
std::string readUtf8TextFile(DurableFileSystem& fileSystem, const FileURL& file);

}  // namespace korvello
