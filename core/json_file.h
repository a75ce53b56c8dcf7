// JSON files from outside (model folders, hub caches) read within core's
// `JsonLimits`: a file past the size bound is refused after at most one byte
// more than the bound, so an endless or huge file costs no more memory than a
// large one. Thread-safe free functions.
#pragma once

#include <string>

#include "core/json.h"

namespace korvello {

// The bytes of a JSON file (no symbolic link at the last component) for a
// decoder that parses them itself; a file larger than `maximumBytes` fails
// as FileError (EFBIG).
std::string readBoundedJsonText(const std::string& path, const JsonLimits& limits = {});
// That text parsed with `parseBoundedJson`.
Json readJsonFile(const std::string& path, const JsonLimits& limits = {});

}  // namespace korvello
