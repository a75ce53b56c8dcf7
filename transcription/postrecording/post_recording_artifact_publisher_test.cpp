/*
 * Commits three artifacts while a chosen step fails, is cancelled or ends the process, then
 * compares the bytes on disk with the old and the new set. `ScriptedFileSystem` hears of each step
 * through hooks and turns a chosen one into a `FileError`, a callback or an exit.
 * `PublisherFixture` supplies the old files and reads back both the destinations and any hidden
 * siblings. Its tests call `commit` with ready bytes, while the two tests at the end go through
 * `publish` with a snapshot of a library record. Scripted counters are never reset, so each
 * scenario needs its own seam.
 */
#include "transcription/postrecording/post_recording_artifact_publisher.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "core/scratch_files.h"
#include "core/testing/small_file_system.h"
#include "domain/settings/app_strings.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "records/record.h"
#include "records/testing/artifact_step_file_system.h"
#include "records/testing/temporary_record_library.h"
#include "transcription/postrecording/post_recording_failure_reason.h"

namespace korvello {
namespace {

namespace fs = std::filesystem;
using Library = testing::TemporaryRecordLibrary;
using Pending = PostRecordingArtifactPublisher::PendingArtifact;

// The steps a test can count and make fail. Removals have no value here, so they pass without
// being counted.
enum class Op { stage, capture, rename, restore };

// The production file system with one operation failing on its n-th call, or
// the process ended right after the n-th durable step.
class ScriptedFileSystem final : public testing::ArtifactStepFileSystem {
public:
  // The number starts at 1 and runs separately for each `Op`: `{rename, 2}` means the second
  // replacement, however many stages and captures came before it.
  std::optional<std::pair<Op, int>> failAt;
  int failErrno = EIO;  // of `failAt`
  // Counts finished steps of all `Op` kinds in one total. With three artifacts, 1 to 3 are stages,
  // 4 to 6 captures and 7 to 9 renames.
  std::optional<int> exitAfterStep;
  // Separate from `failAt`, so that one commit can fail in a rename and again in the rollback
  // which that rename sets off.
  std::optional<int> failRestoreNumber;
  // The n-th rename takes place, then its step fails (as a failed directory
  // sync would).
  std::optional<int> failAfterRename;
  // Called after every replacement but not after a restore, so a rollback does not trigger it
  // again.
  std::function<void()> afterRename;

protected:
  void stepBegins(Step step, const FileURL&) override {
    if (std::optional<Op> op = opOf(step)) hit(*op);
  }
  // Only replacements count here; a rename made while restoring must not advance `renamed_`, or
  // the rollback itself could be hit.
  void renamed(Step step, const FileURL& destination) override {
    if (step != Step::replace) return;
    if (failAfterRename && ++renamed_ == *failAfterRename) {
      throw FileError(FileError::kindForErrno(EIO), "fsync", destination.fileSystemPath(), EIO);
    }
  }
  void stepEnds(Step step, const FileURL&) override {
    if (!opOf(step)) return;
    if (step == Step::replace && afterRename) afterRename();
    // `_exit` runs no destructors and no exit handlers, so the publisher gets no chance to roll
    // back or tidy up, much as if the process had been killed. Status 0 tells the parent that the
    // crash point was reached.
    if (exitAfterStep && ++steps_ == *exitAfterStep) ::_exit(0);
  }

private:
  static std::optional<Op> opOf(Step step) {
    switch (step) {
      case Step::stage: return Op::stage;
      case Step::capture: return Op::capture;
      case Step::replace: return Op::rename;
      case Step::restore: return Op::restore;
      case Step::remove: return std::nullopt;
    }
    return std::nullopt;
  }
  void hit(Op op) {
    // Counted before any comparison and for every kind, so the first call is number 1 even when a
    // different kind is scripted to fail.
    int n = ++calls_[op];
    if (failAt && failAt->first == op && failAt->second == n) {
      throw FileError(FileError::kindForErrno(failErrno), "scripted", "", failErrno);
    }
    if (op == Op::restore && failRestoreNumber && *failRestoreNumber == n) {
      throw FileError(FileError::kindForErrno(EIO), "restore", "", EIO);
    }
  }
  std::map<Op, int> calls_;
  int steps_ = 0;
  int renamed_ = 0;
};

class PublisherFixture : public ::testing::Test {
protected:
  void SetUp() override {
    directory = scratch.path() + "/Weekly";
    fs::create_directory(directory);
    destinations = {directory + "/Weekly-transcript.md", directory + "/Weekly-speakers.json",
                    directory + "/Weekly-record.md"};
    for (std::size_t i = 0; i < destinations.size(); ++i) Library::writeFile(destinations[i], "old " + std::to_string(i));
    Library::writeFile(directory + "/Weekly-notes.md", "notes");
    // Hidden and ending in ".tmp" like a staged file, but not derived from a destination's name. A
    // sweep that matched on the ending alone would delete it.
    Library::writeFile(directory + "/.unrelated.tmp", "keep");
  }

  // The order matters to the tests: the n-th rename concerns `destinations[n - 1]`.
  std::vector<Pending> newArtifacts() const {
    std::vector<Pending> artifacts;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
      artifacts.push_back({FileURL::file(destinations[i]), "new " + std::to_string(i)});
    }
    return artifacts;
  }

  std::string contents() const {
    std::string all;
    for (const auto& d : destinations) all += (fs::exists(d) ? Library::readFile(d) : "<none>") + "|";
    return all;
  }

  std::vector<std::string> hiddenSiblings() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
      std::string name = entry.path().filename().string();
      for (const auto& d : destinations) {
        if (isHiddenArtifactSibling(name, fs::path(d).filename().string())) found.push_back(entry.path().string());
      }
    }
    return found;
  }

  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("publisher-test");
  // Shared by all publishers of a test and outliving them, as their constructor demands. The test
  // of a failed restore needs the same object in the failing commit and the later one, whose sweep
  // has to spare the named backup.
  ArtifactHiddenSiblings artifactSiblings;
  std::string directory;
  std::vector<std::string> destinations;
  const std::string oldContents = "old 0|old 1|old 2|";
  const std::string newContents = "new 0|new 1|new 2|";
};

TEST_F(PublisherFixture, EachFailingStepLeavesAllOldBytes) {
  // The first and last stage and capture, and each rename. `{rename, 1}` fails with nothing
  // replaced yet; `{rename, 3}` fails with two files to put back.
  const std::vector<std::pair<Op, int>> points = {
      {Op::stage, 1}, {Op::stage, 3}, {Op::capture, 1}, {Op::capture, 3}, {Op::rename, 1}, {Op::rename, 2}, {Op::rename, 3}};
  for (const auto& point : points) {
    // Prints kind and number as one figure: `{rename, 2}` gives 22, `{stage, 3}` gives 3.
    SCOPED_TRACE(static_cast<int>(point.first) * 10 + point.second);
    auto seam = std::make_shared<ScriptedFileSystem>();
    seam->failAt = point;
    PostRecordingArtifactPublisher publisher(seam, artifactSiblings);
    // When the rollback succeeds the original `FileError` comes through; the publisher's own error
    // type is kept for restores that fail.
    EXPECT_THROW(publisher.commit(newArtifacts()), FileError);
    EXPECT_EQ(contents(), oldContents);
    EXPECT_TRUE(hiddenSiblings().empty());
  }
  // A rename that took place before its step failed is put back too.
  for (int renamed : {1, 2, 3}) {
    SCOPED_TRACE("failing after rename " + std::to_string(renamed));
    auto seam = std::make_shared<ScriptedFileSystem>();
    seam->failAfterRename = renamed;
    EXPECT_THROW(PostRecordingArtifactPublisher(seam, artifactSiblings).commit(newArtifacts()), FileError);
    EXPECT_EQ(contents(), oldContents);
    EXPECT_TRUE(hiddenSiblings().empty());
  }
  // Runs in the same directory after all those failures, so it also shows that none of them blocks
  // a later commit.
  PostRecordingArtifactPublisher publisher(std::make_shared<ScriptedFileSystem>(), artifactSiblings);
  publisher.commit(newArtifacts());
  EXPECT_EQ(contents(), newContents);
  EXPECT_TRUE(hiddenSiblings().empty());
  EXPECT_EQ(Library::readFile(directory + "/.unrelated.tmp"), "keep");
}

TEST_F(PublisherFixture, ACancellationBetweenTwoRenamesPutsTheReplacedFileBack) {
  auto seam = std::make_shared<ScriptedFileSystem>();
  PostRecordingArtifactPublisher publisher(seam, artifactSiblings);
  // The task may reach its first rename before `spawn` has returned its handle here. The callback
  // therefore waits on a future for the handle, and the future is shared because every rename may
  // ask for it.
  std::promise<TaskHandle<void>> handed;
  std::shared_future<TaskHandle<void>> handle = handed.get_future().share();
  // The committing task is cancelled once the transcript is replaced.
  seam->afterRename = [handle] { handle.get().cancel(); };
  handed.set_value(spawn(TaskPriority::medium, [&]() -> Task<void> {
    // `commit` does not suspend, so it has to notice the cancellation itself between two renames;
    // otherwise all three new files would be in place.
    publisher.commit(newArtifacts());
    co_return;
  }));
  EXPECT_THROW(testing::blockingWait([&] { return handle.get().value(); }), CancellationError);
  EXPECT_EQ(contents(), oldContents);
  EXPECT_TRUE(hiddenSiblings().empty());
}

TEST_F(PublisherFixture, FailedRestoreKeepsOnlyItsNamedBackup) {
  for (int failingRestore : {1, 2}) {
    SCOPED_TRACE(failingRestore);
    // The previous round ends with the new files published, so the old contents have to be put
    // back first.
    PostRecordingArtifactPublisher reset(std::make_shared<ScriptedFileSystem>(), artifactSiblings);
    std::vector<Pending> old;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
      old.push_back({FileURL::file(destinations[i]), "old " + std::to_string(i)});
    }
    reset.commit(old);

    auto seam = std::make_shared<ScriptedFileSystem>();
    // Two files are already replaced when the third rename fails. The rollback runs backwards, so
    // restore 1 concerns `destinations[1]` and restore 2 concerns `destinations[0]`.
    seam->failAt = {Op::rename, 3};
    seam->failRestoreNumber = failingRestore;  // restores run second, then first
    PostRecordingArtifactPublisher publisher(seam, artifactSiblings);
    try {
      publisher.commit(newArtifacts());
      ADD_FAILURE() << "no error";
    } catch (const PostRecordingArtifactPublisherError& error) {
      // Exactly one entry: a failed restore does not stop the rollback, and the other file is
      // still put back.
      ASSERT_EQ(error.restoreFailures().size(), 1u);
      const auto& failure = error.restoreFailures()[0];
      std::size_t index = failingRestore == 1 ? 1 : 0;
      EXPECT_EQ(failure.destinationURL.fileSystemPath(), destinations[index]);
      EXPECT_EQ(failure.errorType, "FileError");
      EXPECT_EQ(error.publicationErrorType(), "FileError");
      ASSERT_TRUE(failure.recoverableBackupURL.has_value());
      EXPECT_EQ(hiddenSiblings(), std::vector<std::string>{failure.recoverableBackupURL->fileSystemPath()});
      EXPECT_EQ(Library::readFile(failure.recoverableBackupURL->fileSystemPath()), "old " + std::to_string(index));
      // A later publication's sweep keeps a backup named in the error.
      PostRecordingArtifactPublisher(std::make_shared<ScriptedFileSystem>(), artifactSiblings).commit(newArtifacts());
      EXPECT_TRUE(fs::exists(failure.recoverableBackupURL->fileSystemPath()));
      // Removed by hand because the sweep keeps it; left in place, it would show up in the next
      // round's `hiddenSiblings()`.
      fs::remove(failure.recoverableBackupURL->fileSystemPath());
    }
  }

  // A destination that did not exist and whose removal fails has no backup to name.
  fs::remove(destinations[0]);
  auto seam = std::make_shared<ScriptedFileSystem>();
  // Rename 1 creates the transcript and rename 2 fails. Undoing the first then means removing a
  // file that had no former contents, and that removal counts as restore 1.
  seam->failAt = {Op::rename, 2};
  seam->failRestoreNumber = 1;
  try {
    PostRecordingArtifactPublisher(seam, artifactSiblings).commit(newArtifacts());
    ADD_FAILURE() << "no error";
  } catch (const PostRecordingArtifactPublisherError& error) {
    ASSERT_EQ(error.restoreFailures().size(), 1u);
    EXPECT_FALSE(error.restoreFailures()[0].recoverableBackupURL.has_value());
    EXPECT_FALSE(error.isOutOfSpace());
  }

  // A full disk stays one when the rollback fails too.
  seam = std::make_shared<ScriptedFileSystem>();
  seam->failAt = {Op::rename, 2};
  seam->failErrno = ENOSPC;
  // The restore fails with EIO while the rename failed with ENOSPC, so the answer must come from
  // the publication's error and not from the restore's.
  seam->failRestoreNumber = 1;
  try {
    PostRecordingArtifactPublisher(seam, artifactSiblings).commit(newArtifacts());
    ADD_FAILURE() << "no error";
  } catch (const PostRecordingArtifactPublisherError& error) {
    EXPECT_TRUE(error.isOutOfSpace());
  }
}

TEST_F(PublisherFixture, CrashAfterEachDurableStepThenAFreshPublication) {
  // stage x3, capture x3, rename x3: nine durable steps.
  for (int step = 1; step <= 9; ++step) {
    SCOPED_TRACE(step);
    // The round before left the new contents here.
    for (std::size_t i = 0; i < destinations.size(); ++i) Library::writeFile(destinations[i], "old " + std::to_string(i));
    // The child works on a copy of the memory, so whatever its commit records in
    // `artifactSiblings` is lost with it, as in a real crash. Only the files are shared with the
    // parent.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto seam = std::make_shared<ScriptedFileSystem>();
      seam->exitAfterStep = step;
      PostRecordingArtifactPublisher(seam, artifactSiblings).commit(newArtifacts());
      ::_exit(3);  // the crash point was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Even steps go through the launch sweep first, odd ones straight to the next publication.
    // Both routes must cope: step 7 dies after one rename with no sweep, step 8 after two renames
    // with one.
    if (step % 2 == 0) {
      const TaskHandle<void> sweep = PostRecordingArtifactPublisher::startRemovingStaleSiblingsAtLaunch(
          FileURL::directory(scratch.path()), DurableFileSystem::production());
      testing::blockingWait([&] { return sweep.value(); });
    }
    PostRecordingArtifactPublisher(DurableFileSystem::production(), artifactSiblings)
        .commit(newArtifacts());
    EXPECT_EQ(contents(), newContents);
    EXPECT_TRUE(hiddenSiblings().empty());
    EXPECT_EQ(Library::readFile(directory + "/Weekly-notes.md"), "notes");
    EXPECT_EQ(Library::readFile(directory + "/.unrelated.tmp"), "keep");
  }
}

TEST(PostRecordingArtifactPublisherTest, PublishesARecordsFiles) {
  Library library;
  auto record = library.makeRecord("Weekly");
  std::string dir = Library::recordDirectory(*record);
  // Must come before `fromRecord`, since the snapshot takes its paths from the record as it is
  // then.
  record->setSpeakerDataFilePath(FileURL::file(dir + "/" + fs::path(dir).filename().string() + "-speakers.json"));
  // The summary file exists but is blank, which has to count as having no summary.
  Library::writeFile(record->summaryFilePath()->fileSystemPath(), " \n ");
  auto snapshot = PostRecordingJobSnapshot::fromRecord(*record, FileURL::directory(library.recordsDirectory()));
  ArtifactHiddenSiblings artifactSiblings;
  auto publisher = std::make_shared<PostRecordingArtifactPublisher>(
      DurableFileSystem::production(), artifactSiblings);
  auto run = [&](PostRecordingProcessingOutput output) {
    return testing::blockingWait([&]() -> Task<PostRecordingCommitResult> { co_return co_await publisher->publish(output, snapshot); });
  };

  PostRecordingProcessingOutput unresolved;
  unresolved.unresolvedRanges = {{0, 0, 16000}};
  // A blank transcript with an unresolved range must not overwrite the existing transcript, nor
  // create a speaker file.
  unresolved.transcript = " \n";
  std::string before = Library::readFile(snapshot.transcriptURL.fileSystemPath());
  EXPECT_EQ(run(unresolved), PostRecordingCommitResult::committed(false, false));
  EXPECT_EQ(Library::readFile(snapshot.transcriptURL.fileSystemPath()), before);
  EXPECT_FALSE(fs::exists(snapshot.speakerDataURL.fileSystemPath()));

  PostRecordingProcessingOutput output;
  output.transcript = "Hello there.";
  output.attributionStatus = RecordSpeakerAttributionStatus::available;
  EXPECT_EQ(run(output), PostRecordingCommitResult::committed(true, false));
  EXPECT_EQ(Library::readFile(snapshot.transcriptURL.fileSystemPath()), "Hello there.");
  auto document = RecordSpeakerDocument::decode(Library::readFile(snapshot.speakerDataURL.fileSystemPath()));
  EXPECT_EQ(document.version, 1);
  // The speaker file is written even when there is nobody to list.
  EXPECT_TRUE(document.speakers.empty());
  // A transcript that names speakers: speakers.json lists the same ones.
  output.speakers = {{"Спикер 1", 12.5}, {"Спикер 2", 3.0}};
  EXPECT_EQ(run(output), PostRecordingCommitResult::committed(true, false));
  document = RecordSpeakerDocument::decode(Library::readFile(snapshot.speakerDataURL.fileSystemPath()));
  // The published name fills both of the first two fields, and the number passes through
  // unchanged.
  EXPECT_EQ(document.speakers, (std::vector<RecordSpeaker>{{"Спикер 1", "Спикер 1", {}, 12.5, std::nullopt, std::nullopt},
                                                          {"Спикер 2", "Спикер 2", {}, 3.0, std::nullopt, std::nullopt}}));
  // Affects only the last run. The record file compared next still comes from the publication with
  // two speakers.
  output.speakers.clear();
  RecordMarkdownMetadata expectedMetadata = snapshot.metadata;
  expectedMetadata.hasSummary = false;  // the summary holds only white space
  EXPECT_EQ(Library::readFile(snapshot.recordURL.fileSystemPath()),
            expectedMetadata.frontMatter(snapshot.title, " \n ",
                                         Library::readFile(snapshot.notesURL->fileSystemPath()), "Hello there."));

  // Only the status changes while the text stays, so the result's first flag follows speaker
  // attribution, not whether a transcript was written.
  output.attributionStatus = RecordSpeakerAttributionStatus::unavailable;
  EXPECT_EQ(run(output), PostRecordingCommitResult::committed(false, false));
}

// The library on a real file system that fills: the transcript meets
// ENOSPC from the kernel, the record's files stay as they were, the job's
// failure reads as a full disk, and the same publication goes through once
// there is room.
TEST(PostRecordingArtifactPublisherTest, ATranscriptOnAFullDiskChangesNothingAndReadsAsAFullDisk) {
  if (std::optional<std::string> refusal = testing::SmallFileSystem::refusal()) GTEST_SKIP() << *refusal;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-full-disk");
  // Declared after the scratch directory that holds it, and so destroyed before it.
  testing::SmallFileSystem disk(scratch.path() + "/disk", 4 << 20);
  // The library makes its folder under TMPDIR: here, on the small disk.
  const char* previous = std::getenv("TMPDIR");
  // Copied at once, because the pointer from `getenv` may not survive the `setenv` that follows.
  const std::string restore = previous ? previous : "";
  ::setenv("TMPDIR", disk.path().c_str(), 1);
  // An optional puts off construction until TMPDIR points at the small disk.
  std::optional<Library> library;
  library.emplace();
  if (restore.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", restore.c_str(), 1);
  }
  auto record = library->makeRecord("Weekly");
  const std::string directory = Library::recordDirectory(*record);
  record->setSpeakerDataFilePath(
      FileURL::file(directory + "/" + fs::path(directory).filename().string() + "-speakers.json"));
  auto snapshot = PostRecordingJobSnapshot::fromRecord(*record, FileURL::directory(library->recordsDirectory()));
  ArtifactHiddenSiblings artifactSiblings;
  auto publisher = std::make_shared<PostRecordingArtifactPublisher>(
      DurableFileSystem::production(), artifactSiblings);
  PostRecordingProcessingOutput output;
  // 262144 bytes, far more than could slip into a few spare bytes.
  output.transcript = std::string(256 << 10, 'a');
  output.attributionStatus = RecordSpeakerAttributionStatus::available;
  auto run = [&] {
    return testing::blockingWait([&]() -> Task<PostRecordingCommitResult> { co_return co_await publisher->publish(output, snapshot); });
  };
  const auto files = [&] {
    std::map<std::string, std::string> contents;
    // The iterator also yields hidden names, so a leftover staged file or backup would make the
    // later comparison fail.
    for (const auto& entry : fs::directory_iterator(directory)) {
      contents[entry.path().filename().string()] = Library::readFile(entry.path().string());
    }
    return contents;
  };
  const std::map<std::string, std::string> before = files();

  disk.fillLeaving(0);
  std::exception_ptr failure;
  try {
    run();
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure) << "the transcript fitted";
  // The stage is `saving`, so an unrecognized error would read as a plain saving failure; only the
  // errno carried in the exception can lead to `diskFull`.
  const PostRecordingFailureReason reason =
      PostRecordingFailureReason::fromError(failure, PostRecordingProcessingStage::saving);
  EXPECT_EQ(reason.reasonCase(), PostRecordingFailureReason::Case::diskFull) << describe(failure);
  const AppStrings strings(AppLanguage::en);
  EXPECT_EQ(reason.localizedMessage(strings), strings.diskFull(DiskFullOutcome::transcriptNotSaved));
  EXPECT_EQ(files(), before) << "nothing half written, nothing left behind";

  disk.free();
  // The same publisher, snapshot and output as in the failed attempt, so nothing of that attempt
  // may linger in them.
  EXPECT_EQ(run(), PostRecordingCommitResult::committed(true, false));
  EXPECT_EQ(Library::readFile(snapshot.transcriptURL.fileSystemPath()), output.transcript);
  library.reset();
}

}  // namespace
}  // namespace korvello
