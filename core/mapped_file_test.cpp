/*
 * Maps real files in a scratch directory and follows one region through two moves until its last
 * owner goes, asking the kernel whether the mapping exists. A second test checks that failed opens
 * carry the right kind and path.
 */
#include "core/mapped_file.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/file_error.h"
#include "core/posix_file.h"

namespace korvello {
namespace {

// Whether the process has a mapping of `path`, from the kernel's own list.
bool isMapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // A maps line ends with the file's path, so only the tail is compared; the length check keeps
    // the subtraction from wrapping below zero.
    if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) return true;
  }
  return false;
}

TEST(MappedFile, MapsTheBytesAndUnmapsWithItsLastOwner) {
  auto dir = PrivateScratchDirectory::create("korvello-test");
  const std::string path = joinPath(dir.path(), "weights.bin");
  // Not a multiple of the usual 4096-byte page: two full pages and 1808 bytes.
  std::string bytes(10000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  {
    UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    writeAll(fd.get(), bytes, path);
    fd.close(path);
  }
  {
    MappedFile file = MappedFile::open(path);
    ASSERT_EQ(file.size(), bytes.size());
    EXPECT_EQ(std::memcmp(file.data(), bytes.data(), bytes.size()), 0);
    EXPECT_TRUE(isMapped(path));

    MappedFile moved = std::move(file);
    EXPECT_EQ(file.data(), nullptr);
    EXPECT_EQ(file.size(), 0u);
    EXPECT_EQ(moved.size(), bytes.size());
    // The last byte: 9999 * 7 = 69993, which is 105 modulo 256.
    EXPECT_EQ(moved.data()[9999], static_cast<uint8_t>(9999 * 7));

    MappedFile other;
    other = std::move(moved);
    EXPECT_EQ(moved.data(), nullptr);
    EXPECT_TRUE(isMapped(path));
  }
  // `other`, the last owner, went with the block above.
  EXPECT_FALSE(isMapped(path));

  const std::string empty = joinPath(dir.path(), "empty.bin");
  openFile(empty, O_WRONLY | O_CREAT | O_EXCL, 0600).close(empty);
  MappedFile none = MappedFile::open(empty);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.data(), nullptr);
}

TEST(MappedFile, FailuresAreFileErrorsWithThePath) {
  auto dir = PrivateScratchDirectory::create("korvello-test");
  struct Case {
    std::string path;
    FileError::Kind kind;
  };
  // The missing file fails at opening; the other two open and are refused by their type.
  const Case cases[] = {
      {joinPath(dir.path(), "missing.bin"), FileError::Kind::notFound},
      {dir.path(), FileError::Kind::isDirectory},
      {"/dev/null", FileError::Kind::io},  // a device, not a regular file
  };
  for (const Case& c : cases) {
    try {
      MappedFile::open(c.path);
      // Reached only when `open` did not throw.
      ADD_FAILURE() << c.path;
    } catch (const FileError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.path;
      EXPECT_EQ(e.path(), c.path);
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace korvello
