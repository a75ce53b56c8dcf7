/*
 * Writes and reads whole files in binary mode, so no newline is translated.
 */
#include "libs/sondrel/testing/test_files.h"

#include <fstream>
#include <iterator>

namespace sondrel::testing {

void writeTestFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so the file is closed when this statement ends.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readTestFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace sondrel::testing
