// The import's file committer on real files in a private directory: the
// create-only publication and its withdrawal, the prepared-audio destination
// and the launch clean-up of hidden leftovers.
#include "services/recording_import/recording_import_file_committer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "records/files/record_files_error.h"

namespace korvello {

namespace {

using korvello::testing::blockingWait;

// Sorts the listing because the tests compare it with exact lists, and the order in which a
// directory yields its entries is not something to rely on.
std::vector<std::string> sortedCommitterEntries(const std::string& directory) {
  std::vector<std::string> names = directoryEntryNames(directory);
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own scratch tree: a records directory, an empty record directory inside it
// and a prepared audio file beside that record directory, as the importer would leave it. Since
// the audio lies outside `directory_`, the entry counts below see only what a publication put
// there.
class RecordingImportFileCommitterTest : public ::testing::Test {
protected:
  RecordingImportFileCommitterTest()
      : scratch_(PrivateScratchDirectory::create("committer-test")),
        records_(joinPath(scratch_.path(), "records")),
        directory_(joinPath(records_, "2026-01-02-Import")) {
    createDirectories(directory_, 0700);
    audio_ = joinPath(records_, RecordingImportFileCommitter::preparedAudioName(Uuid::random()));
    writeFileContents(audio_, "audio bytes");
  }

  // Waits on the test's thread until the publication ends, and its exception comes out here. A
  // success uses up `audio_`, so a test that publishes again writes that file anew first.
  RecordingImportPublishedFiles publish() {
    return blockingWait([&]() { return committer_.publish(audio_, RecordFileSet(directory_), "document"); });
  }

  // Members are initialised in declaration order, and `records_` is built from `scratch_` and
  // `directory_` from `records_`, so these three must keep this order.
  PrivateScratchDirectory scratch_;
  std::string records_;
  std::string directory_;
  std::string audio_;
  RecordingImportFileCommitter committer_;
};

TEST_F(RecordingImportFileCommitterTest, PublishesAudioEmptyTextsAndDocumentInOrder) {
  const RecordFileSet files(directory_);
  const RecordingImportPublishedFiles published = publish();

  // The token order is part of the contract: `rollBack` withdraws last first, so the record
  // document goes out before the files it belongs to and the audio goes last.
  std::vector<std::string> destinations;
  for (const auto& token : published.publicationTokens) destinations.push_back(token.destinationURL);
  EXPECT_EQ(destinations,
            (std::vector<std::string>{files.audioURL.fileSystemPath(), files.notesURL.fileSystemPath(),
                                      files.transcriptURL.fileSystemPath(), files.summaryURL.fileSystemPath(),
                                      files.recordURL.fileSystemPath()}));
  EXPECT_EQ(readFileContents(files.audioURL.fileSystemPath()), "audio bytes");
  EXPECT_EQ(readFileContents(files.notesURL.fileSystemPath()), "");
  EXPECT_EQ(readFileContents(files.summaryURL.fileSystemPath()), "");
  EXPECT_EQ(readFileContents(files.recordURL.fileSystemPath()), "document");
  // The prepared audio is moved into the record, not copied, so its hidden name must be free
  // afterwards.
  EXPECT_FALSE(pathExists(audio_));
  // Five is the audio, three texts and the document; a sixth entry would be a staged file left
  // behind.
  EXPECT_EQ(sortedCommitterEntries(directory_).size(), 5u);
}

// An existing final file at each text position: everything published before
// it goes back out, the existing file stays and no staged file remains.
TEST_F(RecordingImportFileCommitterTest, ExistingFinalFileWithdrawsWhatWasPublished) {
  const RecordFileSet files(directory_);
  // With the transcript's name taken, for example, the audio and notes are already published when
  // the collision comes, so both have to be withdrawn.
  for (const std::string* existing : {&files.notesURL.fileSystemPath(), &files.transcriptURL.fileSystemPath(),
                                      &files.summaryURL.fileSystemPath(), &files.recordURL.fileSystemPath()}) {
    SCOPED_TRACE(*existing);
    // The round before left its existing file here and may have used up the prepared audio. Both
    // are reset so that the only obstacle in this round is the one name in `existing`.
    removeTree(directory_);
    createDirectories(directory_, 0700);
    writeFileContents(audio_, "audio bytes");
    writeFileContents(*existing, "somebody's");
    try {
      (void)publish();
      ADD_FAILURE() << "the publication went through";
    } catch (const ExclusiveFilePublicationError& error) {
      EXPECT_EQ(error.errorCase(), ExclusiveFilePublicationError::Case::destinationAlreadyExists);
    }
    // Comparing with a one-element list checks two things at once: the existing file is still
    // there, and neither a published nor a staged file is beside it.
    EXPECT_EQ(sortedCommitterEntries(directory_), std::vector<std::string>{lastPathComponent(*existing)});
    EXPECT_EQ(readFileContents(*existing), "somebody's");
  }
}

TEST_F(RecordingImportFileCommitterTest, CancelledPublicationLeavesNothing) {
  const RecordFileSet files(directory_);
  // The task cancels itself before it awaits the publication, so the outcome does not depend on
  // timing between threads. The lambda holds its captures by reference and lives until
  // `blockingWait` returns, which keeps them valid for the coroutine.
  EXPECT_THROW(blockingWait([&]() -> Task<RecordingImportPublishedFiles> {
                 detail::currentTask()->cancel();
                 co_return co_await committer_.publish(audio_, files, "document");
               }),
               CancellationError);
  EXPECT_TRUE(sortedCommitterEntries(directory_).empty());
}

TEST_F(RecordingImportFileCommitterTest, RollBackLeavesAReplacedFileAlone) {
  const RecordingImportPublishedFiles published = publish();
  const std::string audio = published.fileSet.audioURL.fileSystemPath();
  // Made while the published file still exists, so it cannot reuse its inode.
  const std::string replacement = joinPath(scratch_.path(), "replacement");
  writeFileContents(replacement, "replacement");
  // Puts another inode at the audio's final name in one step, as a user replacing the file would.
  // Both paths lie in the scratch tree, which keeps the rename within one file system.
  ASSERT_EQ(::rename(replacement.c_str(), audio.c_str()), 0);

  blockingWait([&]() { return committer_.rollBack(published); });
  // The other four files are withdrawn although the audio no longer matches its token, and the
  // record directory stays because it is not empty.
  EXPECT_EQ(sortedCommitterEntries(directory_), std::vector<std::string>{lastPathComponent(audio)});
  EXPECT_EQ(readFileContents(audio), "replacement");

  // Frees the audio's final name and supplies new prepared audio, since the first publication
  // moved the old one away; without either, the second publication would fail.
  removeTree(audio);
  writeFileContents(audio_, "audio bytes");
  blockingWait([&]() { return committer_.rollBack(publish()); });
  EXPECT_FALSE(pathExists(directory_)) << "an emptied record directory is removed";
}

TEST_F(RecordingImportFileCommitterTest, DestinationIsRefusedWhileALeftoverHoldsIt) {
  // Neither `new` nor `records` exists yet, so the call has to create the parent as well.
  const std::string fresh = joinPath(scratch_.path(), "new/records");
  const Uuid attempt = Uuid::random();
  const FileURL destination =
      blockingWait([&]() { return committer_.prepareDestination(FileURL::directory(fresh), attempt); });
  EXPECT_EQ(destination.fileSystemPath(), joinPath(fresh, ".media-import-" + attempt.lowercaseString() + ".m4a"));
  // Only the name is handed out; no placeholder is created, and the importer makes the file
  // itself.
  EXPECT_FALSE(pathExists(destination.fileSystemPath()));

  // The name follows from the attempt's ID alone, so asking again with the same ID leads to the
  // path now taken.
  writeFileContents(destination.fileSystemPath(), "leftover");
  try {
    (void)blockingWait([&]() { return committer_.prepareDestination(FileURL::directory(fresh), attempt); });
    ADD_FAILURE() << "the leftover was accepted";
  } catch (const RecordFilesError& error) {
    EXPECT_EQ(error.errorCase(), RecordFilesError::Case::fileAlreadyExists);
    EXPECT_EQ(error.fileName(), destination.lastPathComponent());
  }

  blockingWait([&]() { return committer_.removePreparedAudio(destination.fileSystemPath()); });
  EXPECT_FALSE(pathExists(destination.fileSystemPath()));
  // Removing audio that is already gone must pass quietly; an exception would fail the test here.
  blockingWait([&]() { return committer_.removePreparedAudio(destination.fileSystemPath()); });
}

TEST(RecordingImportLeftoverNames, MatchExactly) {
  const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // In the second row the `<name>` part is itself a hidden prepared-audio name, hence the two
  // leading dots. The case of each UUID matters: upper case is accepted only in the importer's
  // temporary. "..import-" is refused because nothing stands between its dots as a name.
  const std::vector<std::pair<std::string, bool>> cases{
      {".media-import-" + lower + ".m4a", true},
      {"..media-import-" + lower + ".media-import-" + upper + ".m4a", true},
      {".x-notes.md.import-" + lower + ".tmp", true},
      {".media-import-" + upper + ".m4a", false},
      {".media-import-" + lower + ".m4a.bak", false},
      {"media-import-" + lower + ".m4a", false},
      {"..import-" + lower + ".tmp", false},
      {".x-notes.md.import-" + upper + ".tmp", false},
      {".x-notes.md.import-not-a-uuid-at-all-not-a-uuid-at-al.tmp", false},
      {".x-notes.md." + lower + ".tmp", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(RecordingImportFileCommitter::isLeftoverName(name), expected) << name;
  }
}

TEST_F(RecordingImportFileCommitterTest, LaunchCleanUpRemovesOnlyImportLeftovers) {
  const std::string lower = Uuid::random().lowercaseString();
  const std::string prepared = joinPath(records_, ".media-import-" + lower + ".m4a");
  const std::string importerTemporary =
      joinPath(records_, "..media-import-" + lower + ".media-import-" + Uuid::random().uuidString() + ".m4a");
  // This one lies a level deeper, so the clean-up has to enter the record directories too.
  const std::string staged = joinPath(directory_, ".2026-01-02-Import-notes.md.import-" + lower + ".tmp");
  for (const std::string& path : {prepared, importerTemporary, staged}) writeFileContents(path, "x");
  const std::string kept = joinPath(directory_, "2026-01-02-Import-notes.md");
  const std::string other = joinPath(records_, ".other.tmp");
  const std::string directoryLeftover = joinPath(records_, ".media-import-" + Uuid::random().lowercaseString() + ".m4a");
  writeFileContents(kept, "notes");
  writeFileContents(other, "x");
  // A directory and, below, a symbolic link carry perfectly valid leftover names, so only the
  // check of the file type can spare them.
  createDirectories(directoryLeftover, 0700);
  const std::string link = joinPath(records_, ".media-import-" + Uuid::random().lowercaseString() + ".m4a");
  ASSERT_EQ(::symlink(kept.c_str(), link.c_str()), 0);

  RecordingImportFileCommitter::removeLeftovers(FileURL::directory(records_));
  EXPECT_FALSE(pathExists(prepared));
  EXPECT_FALSE(pathExists(importerTemporary));
  EXPECT_FALSE(pathExists(staged));
  EXPECT_TRUE(pathExists(kept));
  EXPECT_TRUE(pathExists(other));
  EXPECT_TRUE(pathExists(directoryLeftover)) << "only regular files are removed";
  // `kept` was just found to exist, so this fails only if the link itself was removed.
  EXPECT_TRUE(pathExists(link)) << "a link is not a leftover of ours";
}

// The markers of imports under way, as a killed run leaves them: listed
// oldest first, kept by the launch clean-up, removed when forgotten; what is
// not exactly a marker of ours is neither listed nor removed.
TEST_F(RecordingImportFileCommitterTest, MarkersOfImportsCutShortAreListedUntilForgotten) {
  const FileURL records = FileURL::directory(records_);
  const Uuid older = Uuid::random();
  const Uuid newer = Uuid::random();
  blockingWait([&]() { return committer_.markImportStarted(records, older, "/media/Team call.mp4"); });
  const std::string olderMarker = joinPath(records_, RecordingImportFileCommitter::importMarkerName(older));
  ASSERT_EQ(olderMarker, joinPath(records_, ".media-import-" + older.lowercaseString() + ".source"));
  // The times are access, then modification. One billion seconds lies in 2001, well before the
  // second marker, so the order by age is certain even if both are written within one clock tick.
  const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, olderMarker.c_str(), past, 0), 0);
  // A comma and a line break are legal in a path; the marker must give back the whole text, not
  // just its first line.
  blockingWait([&]() { return committer_.markImportStarted(records, newer, "/media/new,\nline.wav"); });
  struct stat status {};
  ASSERT_EQ(::stat(olderMarker.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  // Not markers of ours: another case, a relative or empty path, a link.
  const std::string notOurs[] = {".media-import-" + Uuid::random().uuidString() + ".source",
                                 ".media-import-" + Uuid::random().lowercaseString() + ".sources",
                                 ".media-import-" + Uuid::random().lowercaseString() + ".source",
                                 ".media-import-" + Uuid::random().lowercaseString() + ".source"};
  // The first two hold a valid absolute path, so only their names can rule them out: an upper-case
  // UUID and a longer suffix. The third has a proper name but a relative path. The fourth links to
  // a genuine marker, so following it would list that import twice.
  writeFileContents(joinPath(records_, notOurs[0]), "/media/a.mp4");
  writeFileContents(joinPath(records_, notOurs[1]), "/media/a.mp4");
  writeFileContents(joinPath(records_, notOurs[2]), "media/a.mp4");
  ASSERT_EQ(::symlink(olderMarker.c_str(), joinPath(records_, notOurs[3]).c_str()), 0);

  // Runs before the listing because a launch may clean up first, and the markers must outlast
  // that.
  RecordingImportFileCommitter::removeLeftovers(records);
  const std::vector<InterruptedRecordingImport> expected{{older, "/media/Team call.mp4"},
                                                         {newer, "/media/new,\nline.wav"}};
  EXPECT_EQ(RecordingImportFileCommitter::interruptedImports(records), expected);

  RecordingImportFileCommitter::forgetInterruptedImport(records, older);
  EXPECT_EQ(RecordingImportFileCommitter::interruptedImports(records),
            std::vector<InterruptedRecordingImport>{expected[1]});
  // Looks at the entry itself: the link's target was removed with the older marker, so a check
  // that follows links would call it missing.
  for (const std::string& name : notOurs) EXPECT_TRUE(lstatPath(joinPath(records_, name))) << name;
}

}  // namespace

}  // namespace korvello
