#include "core/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/posix_file.h"

namespace korvello {
namespace {

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

TEST(FileIo, ReadAllTakesWhatRemainsOfARegularFileOrAPipe) {
  const PrivateScratchDirectory dir = PrivateScratchDirectory::create("korvello-file-io");
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{200001}}) {
    const std::string path = joinPath(dir.path(), "f" + std::to_string(size));
    writeFileContents(path, pattern(size));
    EXPECT_EQ(readFileContents(path), pattern(size)) << size;
    if (size < 10) continue;
    // From where the descriptor stands, not from the start.
    UniqueFd fd = openFile(path, O_RDONLY);
    ASSERT_EQ(::lseek(fd.get(), 10, SEEK_SET), 10);
    EXPECT_EQ(readAll(fd.get(), path), pattern(size).substr(10)) << size;
  }

  // A pipe has no size to go by: more than one buffer of it arrives whole.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd reading(ends[0]);
  const std::string sent = pattern(300000);
  std::thread writer([&, fd = UniqueFd(ends[1])] { writeAll(fd.get(), sent, "pipe"); });
  EXPECT_EQ(readAll(reading.get(), "pipe"), sent);
  writer.join();
}

}  // namespace
}  // namespace korvello
