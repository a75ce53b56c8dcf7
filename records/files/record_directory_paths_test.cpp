/*
 * Checks the character tests, the JSON form and the three ways of deriving new paths. Most cases
 * use invented paths, since listing, JSON and strict rebasing work on text alone. The link and
 * relocation tests create real directories, because resolving links and asking for a name limit
 * depend on the disk. Empty and absent paths are mixed in to show that neither is turned into a
 * real path.
 */
#include "records/files/record_directory_paths.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/durable_file_system.h"
#include "core/file_path.h"
#include "core/posix_file.h"
#include "records/directory/record_directory_coordinator_error.h"
#include "records/files/record_files_error.h"

namespace korvello {
namespace {

TEST(RecordDirectoryPaths, ForbiddenCharacters) {
  struct Case {
    std::string text;
    bool name;
    bool path;
  };
  // The colon is the one character on which the two tests differ. The Cyrillic text shows that
  // bytes above 0x7F are not taken for control characters, and the explicit length keeps the null
  // byte, which a plain literal would lose.
  const Case cases[] = {
      {"Plan: Q3", true, false}, {"a\tb", true, true},  {"a\nb", true, true},     {"a\\b", false, false},
      {"", false, false},        {"a/b", true, true},   {"\x7f", true, true},     {"Встреча. ..", false, false},
      {std::string("\0", 1), true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(containsForbiddenNameCharacter(c.text), c.name) << c.text;
    EXPECT_EQ(containsForbiddenPathCharacter(c.text), c.path) << c.text;
  }
}

TEST(RecordDirectoryPaths, PresentFilePathsAndJson) {
  RecordDirectoryPaths paths;
  paths.recordFilePath = "/r/d/d-record.md";
  paths.notesFilePath = "/r/d/d-notes.md";
  paths.summaryFilePath = "";
  paths.transcriptFilePath = "/r/d/d-transcript.md";
  paths.audioPreparationArtifactPath = "/r/d/prep/a.wav";
  // The fields were set in another order, so this pins the listing order. The empty summary is
  // skipped, and the artifact is no part of the list.
  EXPECT_EQ(paths.presentFilePaths(),
            (std::vector<std::string>{"/r/d/d-notes.md", "/r/d/d-transcript.md", "/r/d/d-record.md"}));

  nlohmann::json json = paths;
  // Unlike the listing, JSON keeps the empty summary; the two paths never set have no key.
  EXPECT_EQ(json, nlohmann::json::parse(R"({"notesFilePath":"/r/d/d-notes.md","transcriptFilePath":"/r/d/d-transcript.md",
      "summaryFilePath":"","recordFilePath":"/r/d/d-record.md","audioPreparationArtifactPath":"/r/d/prep/a.wav"})"));
  EXPECT_EQ(json.get<RecordDirectoryPaths>(), paths);
  EXPECT_THROW(nlohmann::json::array().get<RecordDirectoryPaths>(), nlohmann::json::type_error);
}

TEST(RecordDirectoryPaths, StrictRebasing) {
  RecordDirectoryPaths paths;
  paths.notesFilePath = "/r/Work/2025-03-05-a/2025-03-05-a-notes.md";
  paths.audioPreparationArtifactPath = "/r/Work/2025-03-05-a/x/y.wav";
  paths.summaryFilePath = "";
  // The target's trailing slash must not lead to a doubled separator in the results.
  RecordDirectoryPaths moved = paths.rebasing("/r/Work", "/r/Home/Work-2/");
  EXPECT_EQ(moved.notesFilePath, "/r/Home/Work-2/2025-03-05-a/2025-03-05-a-notes.md");
  EXPECT_EQ(moved.audioPreparationArtifactPath, "/r/Home/Work-2/2025-03-05-a/x/y.wav");
  EXPECT_EQ(moved.summaryFilePath, "");
  EXPECT_FALSE(moved.audioFilePath);

  // Three near misses: a sibling folder, the folder itself, which is one character shorter than
  // the prefix `/r/Work/`, and a name that shares the letters but has `s` where the separator must
  // be.
  for (const std::string outside : {"/r/Other/a.m4a", "/r/Work", "/r/Workshop/a.m4a"}) {
    RecordDirectoryPaths bad = paths;
    bad.audioFilePath = outside;
    try {
      (void)bad.rebasing("/r/Work", "/r/New");
      ADD_FAILURE() << outside;
    } catch (const RecordDirectoryCoordinatorError& e) {
      EXPECT_EQ(e.errorCase(), RecordDirectoryCoordinatorError::Case::invalidPlacement);
    }
  }
}

TEST(RecordDirectoryPaths, TolerantRebasingFollowsSymbolicLinks) {
  auto scratch = PrivateScratchDirectory::create("korvello-paths");
  // Resolved up front, because `rebased` resolves links too: were the scratch path itself reached
  // through one, the untouched and the expected paths could be spelled differently.
  std::string base = resolvingSymlinksInPath(scratch.path());
  // Only directories are made; the files named below do not exist, and rebasing does not need them
  // to.
  createDirectories(base + "/records/old/prep", 0700);
  ASSERT_EQ(::symlink((base + "/records").c_str(), (base + "/link").c_str()), 0);

  RecordDirectoryPaths paths;
  paths.transcriptFilePath = base + "/link/old/t.md";         // through the link
  paths.audioFilePath = base + "/elsewhere/a.m4a";            // another directory
  paths.recordFilePath = base + "/records/old/sub/r.md";      // not directly inside
  paths.audioPreparationArtifactPath = base + "/link/old/prep/p.wav";
  // The transcript's parent `link/old` resolves to `records/old`, so it moves. The record file's
  // parent is `old/sub`, which is not the old directory, so it stays, while the artifact may lie
  // at any depth below.
  RecordDirectoryPaths moved = paths.rebased(base + "/records/old", base + "/records/new", *DurableFileSystem::production());
  EXPECT_EQ(moved.transcriptFilePath, base + "/records/new/t.md");
  EXPECT_EQ(moved.audioFilePath, paths.audioFilePath);
  EXPECT_EQ(moved.recordFilePath, paths.recordFilePath);
  EXPECT_EQ(moved.audioPreparationArtifactPath, base + "/records/new/prep/p.wav");
}

TEST(RecordDirectoryPaths, RelocatedTakesTheNewDirectorysFileNames) {
  auto scratch = PrivateScratchDirectory::create("korvello-paths");
  std::string directory = scratch.path() + "/2025-03-05-New name";
  createDirectories(directory, 0700);
  RecordDirectoryPaths paths;
  paths.notesFilePath = "/old/2025-03-05-Old/2025-03-05-Old-notes.md";
  paths.audioFilePath = "/old/2025-03-05-Old/2025-03-05-Old-audio.m4a";
  paths.summaryFilePath = "";
  paths.audioPreparationArtifactPath = "/old/2025-03-05-Old/prep.wav";
  // With no reference given, the name limit is asked of `directory` itself, which is why it was
  // created above. The old file names play no part: `-notes.md` and `-audio.m4a` follow the new
  // directory's name.
  RecordDirectoryPaths relocated = paths.relocated(directory);
  EXPECT_EQ(relocated.notesFilePath, directory + "/2025-03-05-New name-notes.md");
  EXPECT_EQ(relocated.audioFilePath, directory + "/2025-03-05-New name-audio.m4a");
  EXPECT_EQ(relocated.summaryFilePath, "");
  EXPECT_FALSE(relocated.transcriptFilePath);
  EXPECT_FALSE(relocated.speakerDataFilePath);
  EXPECT_EQ(relocated.audioPreparationArtifactPath, paths.audioPreparationArtifactPath);
  // A directory that does not exist yet needs a reference for its name limit.
  EXPECT_THROW((void)paths.relocated(scratch.path() + "/2025-03-05-Later"), RecordFilesError);
  // The existing parent supplies the limit, while the names are still built for the later
  // directory.
  EXPECT_NO_THROW((void)paths.relocated(scratch.path() + "/2025-03-05-Later", scratch.path()));
}

}  // namespace
}  // namespace korvello
