/*
 * Applies one set of limits twice: the byte bound while the file is read, then all bounds before
 * parsing.
 */
#include "core/json_file.h"

#include "core/file_io.h"

namespace korvello {

std::string readBoundedJsonText(const std::string& path, const JsonLimits& limits) {
  return readFileContents(path, limits.maximumBytes);
}

Json readJsonFile(const std::string& path, const JsonLimits& limits) {
  return parseBoundedJson(readBoundedJsonText(path, limits), limits);
}

}  // namespace korvello
