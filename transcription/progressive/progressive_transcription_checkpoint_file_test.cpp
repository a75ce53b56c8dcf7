/*
 * Exercises saving, loading and removing a transcription checkpoint on the real file system,
 * inside a scratch folder. The fixture pairs a transcript path with a job whose identity matches
 * the stock test checkpoint, so changing one job field is enough to break the match. Tests write
 * through the plain calls, the leased calls or the journal, then load the file back or compare its
 * bytes. Pending changes are cleared from the expected value before comparing, because a plain
 * checkpoint document does not carry them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <utility>
#include <vector>

#include "core/file_error.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "records/edit/record_folder_lease.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"
#include "transcription/progressive/progressive_transcription_journal.h"
#include "transcription/progressive/testing/progressive_checkpoint_fixtures.h"

namespace korvello {
namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;
using testing::newTestCheckpoint;
using testing::testResult;
using testing::testUuid;

// True only for the invalidState case. A body that returns normally or throws another case gives
// false, while an exception of another type escapes and fails the test.
bool isInvalidState(const std::function<void()>& body) {
  try {
    body();
  } catch (const FullAudioProgressiveRecognitionError& error) {
    return error.errorCase() == FullAudioProgressiveRecognitionError::Case::invalidState;
  }
  return false;
}

class ProgressiveTranscriptionCheckpointFile : public ::testing::Test {
protected:
  // These values have to agree with what newTestCheckpoint stores, since load compares the record,
  // language, engine and models with the job.
  ProgressiveTranscriptionCheckpointFile() {
    job.recordID = testUuid(1);
    job.transcriptURL = FileURL::file(joinPath(scratch.path(), "transcript.md"));
    job.language = RecordLanguage::locale(AppLanguage::en);
    job.fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ5_0;
  }
  // Spelled out instead of asking the checkpoint for its URL, so a change of the name on disk
  // makes these tests fail.
  std::string path() const { return joinPath(scratch.path(), ".transcription-progress.json"); }

  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("checkpoint-file-test");
  PostRecordingJobSnapshot job;
};

TEST_F(ProgressiveTranscriptionCheckpointFile, WriteLoadAndRemove) {
  EXPECT_FALSE(Checkpoint::load(job).has_value());
  // Removing a checkpoint that does not exist must pass without an error.
  Checkpoint::removeFile(job.transcriptURL);

  Checkpoint checkpoint = newTestCheckpoint();
  RecognitionAudioRange range{0, 0, 16000};
  checkpoint.reserve(range, RecognitionAttemptPhase::primary, testing::testMetrics(16000));
  checkpoint.resolve(range, Checkpoint::Outcome::accepted(testResult(range)));
  checkpoint.write(job.transcriptURL);
  std::string bytes = readFileContents(path());
  // The plain write produces a bare JSON document, with neither the journal's header nor a closing
  // newline. Load accepts this form as well as a journal.
  EXPECT_FALSE(bytes.starts_with(ProgressiveTranscriptionJournal::journalHeader()));
  EXPECT_NE(bytes.back(), '\n');

  auto loaded = Checkpoint::load(job);
  ASSERT_TRUE(loaded.has_value());
  Checkpoint expected = checkpoint;
  // reserve and resolve queue changes in memory that the document leaves out, so the loaded
  // checkpoint has none.
  expected.pendingChanges.clear();
  EXPECT_EQ(*loaded, expected);

  // An invalid checkpoint leaves the file as it was.
  Checkpoint invalid = checkpoint;
  // One unsupported field is enough for validate to throw before the publisher is reached, which
  // the unchanged bytes below confirm.
  invalid.preparationPolicyVersion = 2;
  EXPECT_TRUE(isInvalidState([&] { invalid.write(job.transcriptURL); }));
  EXPECT_EQ(readFileContents(path()), bytes);

  Checkpoint::removeFile(job.transcriptURL);
  EXPECT_FALSE(pathExists(path()));
  EXPECT_FALSE(Checkpoint::load(job).has_value());
}

// A checkpoint written or removed under the record's lease changes only
// while that lease is held and covers the transcript's folder; a refusal
// keeps the old one.
TEST_F(ProgressiveTranscriptionCheckpointFile, OnlyTheRecordsLiveLeaseReplacesOrRemovesTheCheckpoint) {
  using Coordinator = RecordArtifactTransactionCoordinator;
  auto coordinator = std::make_shared<Coordinator>();
  const auto record = testing::recordIn(scratch.path(), "Weekly");
  const auto other = testing::recordIn(joinPath(scratch.path(), "Standup"), "Standup");
  const Coordinator::Lease earlier = testing::acquireLease(*coordinator, *record);
  const RecordFolderLease givenBack{*record, earlier, coordinator};
  // The earlier lease is released before the same record is leased again. That leaves one stale
  // lease and one live lease for the same folder, so the refusal depends on whether the lease is
  // still held and not on the record.
  testing::releaseLease(*coordinator, earlier);
  const RecordFolderLease held{*record, testing::acquireLease(*coordinator, *record), coordinator};
  const RecordFolderLease foreign{*other, testing::acquireLease(*coordinator, *other), coordinator};

  Checkpoint old = newTestCheckpoint();
  old.write(job.transcriptURL, held);
  const std::string oldBytes = readFileContents(path());
  Checkpoint next = old;
  RecognitionAudioRange range{0, 0, 16000};
  // Makes the new checkpoint differ from the old one, so a write that slipped through would change
  // the bytes compared below.
  next.reserve(range, RecognitionAttemptPhase::primary, testing::testMetrics(16000));
  const std::vector<std::pair<const char*, const RecordFolderLease*>> refused{
      {"a lease given back", &givenBack}, {"another record's lease", &foreign}};
  for (const auto& [name, shown] : refused) {
    SCOPED_TRACE(name);
    // Both operations are tried with each bad lease, and one byte comparison afterwards covers
    // them both.
    EXPECT_THROW(next.write(job.transcriptURL, *shown), RecordFolderLeaseError);
    EXPECT_THROW(Checkpoint::removeFile(job.transcriptURL, *shown), RecordFolderLeaseError);
    EXPECT_EQ(readFileContents(path()), oldBytes);
  }
  next.write(job.transcriptURL, held);
  Checkpoint expected = next;
  expected.pendingChanges.clear();
  EXPECT_EQ(Checkpoint::load(job), expected);
  Checkpoint::removeFile(job.transcriptURL, held);
  EXPECT_FALSE(pathExists(path()));
}

TEST_F(ProgressiveTranscriptionCheckpointFile, LoadReadsJournalsAndLegacyDocuments) {
  ProgressiveTranscriptionJournal journal(job.transcriptURL,
                                          ProgressiveTranscriptionJournal::FileIO::production());
  // The journal returns the checkpoint as saved, and loading must give exactly that value even
  // though the file was not produced by the plain write.
  Checkpoint saved = journal.save(newTestCheckpoint(), job.transcriptURL);
  EXPECT_EQ(Checkpoint::load(job), saved);

  Checkpoint::removeFile(job.transcriptURL);
  {
    // O_EXCL makes the open fail if a file is already there, which is why the journal was removed
    // first.
    UniqueFd fd = openFile(path(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    writeAll(fd.get(), testing::legacyDocument(testUuid(1), 16000, 1), path());
  }
  auto legacy = Checkpoint::load(job);
  ASSERT_TRUE(legacy.has_value());
  // Loading keeps the old version number and puts the earlier progress into the legacy prefix
  // instead of upgrading the checkpoint.
  EXPECT_EQ(legacy->version, 1);
  EXPECT_TRUE(legacy->legacyPrefix.has_value());
}

TEST_F(ProgressiveTranscriptionCheckpointFile, LoadRefusesForeignOrDamagedFiles) {
  newTestCheckpoint().write(job.transcriptURL);
  struct Case {
    const char* name;
    std::function<void(PostRecordingJobSnapshot&)> change;
  };
  // Each case alters a single identity field of a job that otherwise matches, so the failure can
  // be traced to that field.
  const std::vector<Case> cases = {
      {"other record", [](PostRecordingJobSnapshot& j) { j.recordID = testUuid(2); }},
      {"no whisper model in the job", [](PostRecordingJobSnapshot& j) { j.fullAudioWhisperCppModel.reset(); }},
      {"other language", [](PostRecordingJobSnapshot& j) { j.language = RecordLanguage::locale(AppLanguage::de); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The change is applied to a copy, which keeps the fixture's job matching for the steps after
    // the loop.
    PostRecordingJobSnapshot other = job;
    c.change(other);
    EXPECT_TRUE(isInvalidState([&] { Checkpoint::load(other); }));
  }
  EXPECT_TRUE(pathExists(path())) << "nothing is removed";

  Checkpoint::removeFile(job.transcriptURL);
  // A directory in the checkpoint's place is not a regular file, so load refuses it. Unlinking it
  // fails with something other than ENOENT, so removal reports a FileError instead of treating it
  // as gone.
  ASSERT_EQ(::mkdir(path().c_str(), 0700), 0);
  EXPECT_TRUE(isInvalidState([&] { Checkpoint::load(job); }));
  EXPECT_THROW(Checkpoint::removeFile(job.transcriptURL), FileError);
  ASSERT_EQ(::rmdir(path().c_str()), 0);
  // The link's target does not exist, yet load reports an invalid state and not an absent
  // checkpoint. The status check therefore has to look at the link itself and not follow it.
  ASSERT_EQ(::symlink("elsewhere.json", path().c_str()), 0);
  EXPECT_TRUE(isInvalidState([&] { Checkpoint::load(job); }));
  ASSERT_EQ(::unlink(path().c_str()), 0);

  {
    UniqueFd fd = openFile(path(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // The document is cut off before its closing brace, so parsing fails with a JsonError before
    // validation or the identity check can run.
    writeAll(fd.get(), "{\"version\":2", path());
  }
  EXPECT_THROW(Checkpoint::load(job), JsonError);
}

}  // namespace
}  // namespace korvello
