/*
 * Checks the textual form on a table of paths and link resolution on a real directory tree.
 */
#include "core/file_path.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/posix_file.h"

namespace korvello {
namespace {

TEST(FilePath, StandardizedPath) {
  // Here "/.." stays at the root, while the relative "a/../.." ends as "..".
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/../c/./d/", "/a/c/d"}, {"//a//b", "/a/b"}, {"/..", "/"}, {"/../a", "/a"},
      {"/", "/"},                   {"a/../..", ".."},  {"./a", "a"}, {"/a/b/..", "/a"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(standardizedPath(in), out) << in;
}

TEST(FilePath, ResolvingSymlinksKeepsTheMissingTail) {
  auto dir = PrivateScratchDirectory::create("korvello-path");
  // The scratch directory may itself lie below a link; resolving it first keeps the expected paths
  // comparable.
  std::string real = resolvingSymlinksInPath(dir.path());
  createDirectories(joinPath(real, "target"), 0700);
  ASSERT_EQ(::symlink(joinPath(real, "target").c_str(), joinPath(real, "link").c_str()), 0);
  // The link resolves though nothing below it exists.
  EXPECT_EQ(resolvingSymlinksInPath(joinPath(real, "link/missing/x.md")), joinPath(real, "target/missing/x.md"));
  EXPECT_EQ(resolvingSymlinksInPath(joinPath(real, "link/")), joinPath(real, "target"));
}

}  // namespace
}  // namespace korvello
