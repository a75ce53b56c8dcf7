/*
 * Runs the record directory's file steps on an in-memory durable file system and checks their
 * results, their errno values and what they leave on disk. The first test makes, writes, renames
 * and removes entries in one folder, with a power cut halfway that must take what was not
 * synchronized. The second copies a file through a scripted file system wrapped around the same
 * memory, which records calls and can fail a chosen one, while the test sets up and inspects
 * through the memory directly.
 */
#include "records/directory/internal/record_directory_file_steps.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <gtest/gtest.h>

#include "core/durable_write.h"
#include "core/testing/memory_durable_file_system.h"
#include "records/testing/scripted_record_directory_file_system.h"

namespace korvello {
namespace {

// The directory steps that the record directory shares with the durable
// file system run on the one it is given: here the in-memory one, whose
// power cut shows what they made durable.
TEST(RecordDirectoryFileStepsTest, ItsEntryStepsAreThoseOfTheDurableFileSystemItIsGiven) {
  auto memory = std::make_shared<testing::MemoryDurableFileSystem>();
  memory->createDirectories(FileURL::directory("/records"));
  // Makes the entry of /records durable, so that the power cut below takes only the folder inside
  // it and the later `makeDirectory` still finds its parent.
  memory->synchronizeDirectory(FileURL::directory("/"));
  const RecordDirectoryFileSteps files(*memory);
  const FileURL folder = FileURL::directory("/records/Weekly");

  EXPECT_EQ(files.makeDirectory(folder, 0700), 0);
  EXPECT_EQ(files.makeDirectory(folder, 0700), EEXIST);
  ASSERT_TRUE(files.lstat(folder));
  EXPECT_TRUE(files.lstat(folder)->isDirectory());
  EXPECT_EQ(files.lstat(FileURL::file("/records/missing")).error(), ENOENT);

  const std::expected<FileURL, int> written = files.writeTemporarySibling("notes", folder.appending("notes.md", false));
  ASSERT_TRUE(written);
  EXPECT_EQ(memory->contents(*written), "notes");
  EXPECT_EQ(files.lstat(*written)->type, static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(files.renameExclusive(*written, folder.appending("notes.md", false)), 0);
  // The destination's name is taken by now, yet this succeeds, since only a new sibling is made;
  // the next line shows that notes.md kept its bytes.
  ASSERT_TRUE(files.writeTemporarySibling("other", folder.appending("notes.md", false)));
  EXPECT_EQ(files.readFile(folder.appending("notes.md", false)).value_or(""), "notes");

  // Not synchronized: a power cut takes the folder and what is in it.
  memory->crash();
  EXPECT_EQ(files.lstat(folder).error(), ENOENT);
  EXPECT_EQ(files.readFile(folder.appending("notes.md", false)).error(), ENOENT);

  EXPECT_EQ(files.makeDirectory(folder, 0700), 0);
  memory->writeFile(folder.appending("a", false), "a");
  memory->writeFile(folder.appending("b", false), "b");
  // With both names taken the exclusive rename must change nothing, so that the plain rename after
  // it still finds `a` and puts its bytes under `b`.
  EXPECT_EQ(files.renameExclusive(folder.appending("a", false), folder.appending("b", false)), EEXIST);
  EXPECT_EQ(files.rename(folder.appending("a", false), folder.appending("b", false)), 0);
  EXPECT_EQ(memory->contents(folder.appending("b", false)), "a");
  // `b` is still inside, so the folder can go only after the unlink below.
  EXPECT_EQ(files.removeDirectory(folder), ENOTEMPTY);
  EXPECT_EQ(files.unlink(folder.appending("b", false)), 0);
  EXPECT_EQ(files.unlink(folder.appending("b", false)), ENOENT);
  EXPECT_EQ(files.removeDirectory(folder), 0);
  EXPECT_FALSE(memory->status(folder));
}

// A copy lands in a new hidden sibling, only from the very file identified
// earlier, and leaves nothing behind when any of its steps fails.
TEST(RecordDirectoryFileStepsTest, ACopyTakesOnlyTheIdentifiedFileAndLeavesNothingWhenAStepFails) {
  auto memory = std::make_shared<testing::MemoryDurableFileSystem>();
  const FileURL source = FileURL::file("/old/audio.m4a");
  const FileURL destination = FileURL::file("/new/audio.m4a");
  memory->createDirectories(FileURL::directory("/old"));
  memory->createDirectories(FileURL::directory("/new"));
  memory->writeFile(source, "audio bytes");
  const FileStatus identified = *memory->status(source);
  auto hiddenEntries = [&] {
    std::size_t count = 0;
    for (const std::string& name : memory->directoryEntries(FileURL::directory("/new"))) {
      if (isDurableWriteTemporaryName(name)) ++count;
    }
    return count;
  };

  auto scripted = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>(memory);
  const RecordDirectoryFileSteps files(*scripted);
  const auto copied = files.copyFileToTemporarySibling(source, identified.deviceID, identified.fileID, destination);
  ASSERT_TRUE(copied);
  EXPECT_TRUE(isDurableWriteTemporaryName(copied->lastPathComponent())) << copied->fileSystemPath();
  EXPECT_EQ(memory->contents(*copied), "audio bytes");
  EXPECT_EQ(memory->status(*copied)->permissions, 0600u);
  // The number of calls one successful copy makes; the loop at the end fails them one at a time.
  const std::size_t steps = scripted->calls().size();
  memory->removeFile(*copied);

  // Another file under the identified name: refused before anything is made.
  memory->removeFile(source);
  // Removing and writing again gives the name a new file identity, which no longer matches
  // `identified`.
  memory->writeFile(source, "other bytes");
  EXPECT_EQ(files.copyFileToTemporarySibling(source, identified.deviceID, identified.fileID, destination).error(),
            ESTALE);
  EXPECT_EQ(hiddenEntries(), 0u);

  // The identity is read afresh, as the old one could end an attempt below with ESTALE instead of
  // the scripted EIO.
  const FileStatus current = *memory->status(source);
  for (std::size_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("failing step " + std::to_string(n));
    scripted->failCall(n, EIO);
    // Whichever step fails, its own errno must come back, and a temporary made before that step
    // must be gone again.
    EXPECT_EQ(files.copyFileToTemporarySibling(source, current.deviceID, current.fileID, destination).error(), EIO);
    scripted->clearFailures();
    EXPECT_EQ(hiddenEntries(), 0u);
  }
}

}  // namespace
}  // namespace korvello
