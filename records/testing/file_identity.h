// The device and inode of a file a test made, read without following a
// symbolic link; the file must exist.
#pragma once

#include <cstdint>
#include <string>

#include "core/file_system.h"

namespace korvello::testing {

inline std::uint64_t inodeOf(const std::string& path) { return static_cast<std::uint64_t>(lstatPath(path)->st_ino); }
inline std::uint64_t deviceOf(const std::string& path) { return static_cast<std::uint64_t>(lstatPath(path)->st_dev); }

}  // namespace korvello::testing
