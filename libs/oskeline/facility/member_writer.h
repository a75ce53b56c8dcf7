// Writes a grammar member: the contents as one gzip member whose header
// carries the file name, modification time 0 and operating system 3, at
// compression level 6. The grammar builder and test support share it.
#pragma once

#include <string>
#include <string_view>

namespace oskeline::fst {

std::string gzipMember(std::string_view contents, const std::string& name);

}  // namespace oskeline::fst
