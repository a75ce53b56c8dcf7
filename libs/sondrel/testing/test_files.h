// Files that the tests write and read back, by path.
//
//   writeTestFile(root / "repo/model.mlmodelc/model.onnx", bytes);
//   EXPECT_EQ(readTestFile(target), bytes);
//
// Any thread, one writer of a path at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sondrel::testing {

// Writes the bytes, making the folders on the way; an existing file is replaced.
void writeTestFile(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes; "" when it cannot be read (a missing file too).
std::string readTestFile(const std::filesystem::path& path);

}  // namespace sondrel::testing
