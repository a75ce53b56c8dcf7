/*
 * Checks that the byte bound is inclusive and that size and depth are refused with different
 * errors.
 */
#include "core/json_file.h"

#include <gtest/gtest.h>

#include "core/file_error.h"
#include "core/file_io.h"
#include "core/scratch_files.h"

namespace korvello {
namespace {

TEST(JsonFile, AFileIsReadUpToItsBoundAndRefusedPastIt) {
  const PrivateScratchDirectory scratch = PrivateScratchDirectory::create("json-file-test");
  // "[[1, 2]]" is 8 bytes and 2 levels deep, at both bounds; "[[1, 23]]" is one byte over;
  // "[[[]]]" fits in 6 bytes but nests 3 levels.
  const JsonLimits limits{.maximumBytes = 8, .maximumDepth = 2};
  const std::string atBound = scratch.path() + "/eight.json";
  const std::string pastBound = scratch.path() + "/nine.json";
  const std::string deep = scratch.path() + "/deep.json";
  writeFileContents(atBound, "[[1, 2]]");
  writeFileContents(pastBound, "[[1, 23]]");
  writeFileContents(deep, "[[[]]]");
  EXPECT_EQ(readJsonFile(atBound, limits), Json::parse("[[1, 2]]"));
  try {
    readJsonFile(pastBound, limits);
    FAIL() << "a file past the bound was read";
  } catch (const FileError& error) {
    EXPECT_EQ(error.errnoValue(), EFBIG);
  }
  EXPECT_THROW(readJsonFile(deep, limits), JsonError);
  // With the bound raised to 9, the same file comes back byte for byte.
  EXPECT_EQ(readBoundedJsonText(pastBound, {.maximumBytes = 9}), "[[1, 23]]");
}

}  // namespace
}  // namespace korvello
