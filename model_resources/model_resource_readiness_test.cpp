/*
 * Pins down the value semantics of problems and readiness: what makes two of them equal, which
 * problems name a file, and how readyLocation answers each alternative. Everything works on
 * made-up paths; no file has to exist.
 */
#include "model_resources/model_resource_readiness.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

using Problem = ModelResourceProblem;

TEST(ModelResourceReadinessTest, EqualityComparesCaseAndEveryPayloadField) {
  // The path text is the same, so only the directory or file nature of the URL can tell these two
  // apart.
  EXPECT_NE(ModelResourceReadiness::missing(FileURL::directory("/m/r")),
            ModelResourceReadiness::missing(FileURL::file("/m/r")));
  // A trailing slash on a directory path makes no difference.
  EXPECT_EQ(ModelResourceReadiness::missing(FileURL::directory("/m/r/")),
            ModelResourceReadiness::missing(FileURL::directory("/m/r")));
  EXPECT_NE(Problem::sizeMismatch("r", "/m/f", 4, 5), Problem::sizeMismatch("r", "/m/f", 4, 6));
  EXPECT_NE(Problem::fileSystem("r", "lstat", 13), Problem::fileSystem("r", "lstat", 5));
  // Same payload, different case.
  EXPECT_NE(Problem::missingResource("r", "/m/f"), Problem::incompleteResource("r", "/m/f"));
  EXPECT_EQ(ModelResourceReadiness::invalid(Problem::hashMismatch("r", "/m/f")),
            ModelResourceReadiness::invalid(Problem::hashMismatch("r", "/m/f")));

  ModelResourceLocation location{"r", FileURL::directory("/m/r"), {{"a.bin", FileURL::file("/m/r/a.bin")}}};
  ModelResourceLocation asFile = location;
  // The key stays the same and only the URL behind it changes, so the comparison has to reach the
  // values of the map.
  asFile.filesByRelativePath["a.bin"] = FileURL::directory("/m/r/a.bin");
  EXPECT_NE(ModelResourceReadiness::ready(location), ModelResourceReadiness::ready(asFile));
}

TEST(ModelResourceReadinessTest, ProblemsNameAFileOnlyWhenTheyCarryAPath) {
  // The fileSystem row passes a path-like operation on purpose: it must not be taken for the path
  // of the problem.
  const std::pair<Problem, std::optional<FileURL>> cases[] = {
      {Problem::unknownResource("r"), std::nullopt},
      {Problem::fileSystem("r", "/looks/like/a/path", 5), std::nullopt},
      {Problem::missingResource("r", "/m/a"), FileURL::file("/m/a")},
      {Problem::incompleteResource("r", "/m/b"), FileURL::file("/m/b")},
      {Problem::conflictingObject("r", "/m/c"), FileURL::file("/m/c")},
      {Problem::invalidObjectType("r", "/m/d"), FileURL::file("/m/d")},
      {Problem::sizeMismatch("r", "/m/e", 1, 2), FileURL::file("/m/e")},
      {Problem::hashMismatch("r", "/m/f"), FileURL::file("/m/f")},
      {Problem::forbiddenPathExists("r", "/m/g"), FileURL::file("/m/g")},
  };
  for (const auto& [problem, url] : cases) EXPECT_EQ(problem.fileURL(), url) << problem.what();
}

TEST(ModelResourceReadinessTest, OnlyAReadyResourceHasAUsableLocation) {
  // Without its optional file the location is still a ready one.
  ModelResourceLocation location{"r", FileURL::directory("/m/r"), {{"req.bin", FileURL::file("/m/r/req.bin")}}};
  // The identifier argument is used only for a missing resource; here the location brings its own.
  ModelResourceLocation found = readyLocation(ModelResourceReadiness::ready(location), "r");
  EXPECT_EQ(found, location);
  EXPECT_FALSE(found.filesByRelativePath.contains("optional.bin"));

  try {
    readyLocation(ModelResourceReadiness::missing(FileURL::directory("/m/r")), "r");
    // Reached only if nothing was thrown, in which case the test must not pass silently.
    FAIL() << "a missing resource has no location";
  } catch (const Problem& problem) {
    // The directory URL arrives in the problem as a plain path without a trailing slash.
    EXPECT_EQ(problem, Problem::missingResource("r", "/m/r"));
  }
  try {
    readyLocation(ModelResourceReadiness::invalid(Problem::hashMismatch("r", "/m/r/x")), "r");
    FAIL() << "an invalid resource has no location";
  } catch (const Problem& problem) {
    EXPECT_EQ(problem, Problem::hashMismatch("r", "/m/r/x"));
  }
}

}  // namespace
}  // namespace korvello
