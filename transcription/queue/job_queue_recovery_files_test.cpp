#include "transcription/queue/internal/job_queue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "domain/paths/recording_audio_recovery.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "platform/store/model_context.h"
#include "records/files/record_file_set.h"
#include "transcription/core/record_speaker_document.h"
#include "transcription/queue/testing/queue_test_fixture.h"
#include "transcription/queue/testing/post_recording_queue_steps.h"

namespace korvello {
namespace {

using testing::QueueTest;

class RecoveryFilesTest : public QueueTest {
protected:
  std::string stagingRoot() const { return joinPath(library.recordsDirectory(), ".recording-staging"); }

  // One recovery copy of the record's audio in the staging area.
  std::string recoveryFile(const Record& record) {
    std::string directory = RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot()),
                                                                      true).fileSystemPath();
    std::string path = joinPath(directory, record.id().lowercaseString() + "-" + Uuid::random().lowercaseString() + ".m4a");
    testing::TemporaryRecordLibrary::writeFile(path, "recovered audio");
    return path;
  }

  // Replaces the record's published audio with a short AAC file.
  static void publishAac(const Record& record) {
    std::string command = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.3 -c:a aac -f mp4 '" +
                          record.audioFilePath()->fileSystemPath() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // A live-feed spool of one recording attempt of the record, left behind.
  std::string spoolFile(const Record& record) {
    std::string directory = RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot()),
                                                                      true).fileSystemPath();
    std::string path = joinPath(directory, "progressive-asr-" + record.id().lowercaseString() + "-" +
                                               Uuid::random().lowercaseString() + ".pcm");
    testing::TemporaryRecordLibrary::writeFile(path, std::string(64000, '\0'));
    return path;
  }

  void removeAfterPreparation(const std::shared_ptr<Record>& record) {
    ASSERT_FALSE(run([&] { return queue->removeRecoveryFilesAfterAudioPreparation(record); }));
  }
};

TEST_F(RecoveryFilesTest, ADurableIntentNeedsADecodableAacBeforeTheCopiesGo) {
  auto playable = pendingRecord("Playable");
  publishAac(*playable);
  auto copy = recoveryFile(*playable);
  removeAfterPreparation(playable);
  EXPECT_FALSE(pathExists(copy));
  EXPECT_FALSE(warningOf(*playable));

  auto empty = pendingRecord("Empty");
  testing::TemporaryRecordLibrary::writeFile(empty->audioFilePath()->fileSystemPath(), "");
  auto kept = recoveryFile(*empty);
  removeAfterPreparation(empty);
  EXPECT_TRUE(pathExists(kept));
  EXPECT_EQ(warningOf(*empty), ReasonCase::temporaryAudioCleanupWarning);
}

TEST_F(RecoveryFilesTest, OtherSourcesAndUnfinishedRecordsKeepTheirCopies) {
  // Another capture engine: nothing is touched, even with a playable file.
  auto segmented = pendingRecord("Segmented");
  segmented->setAudioRecordingEngineRawValue(std::string(rawValue(AudioRecordingEngineID::segmentedCapture)));
  publishAac(*segmented);
  auto segmentedCopy = recoveryFile(*segmented);
  removeAfterPreparation(segmented);
  EXPECT_TRUE(pathExists(segmentedCopy));

  // A failed record leaves its copies for a retry, silently.
  auto failed = pendingRecord("Failed");
  queue->saveStatus(PostRecordingStatus::failed, failed->postRecordingJobIdentity(), *failed);
  auto failedCopy = recoveryFile(*failed);
  removeAfterPreparation(failed);
  EXPECT_TRUE(pathExists(failedCopy));
  EXPECT_FALSE(warningOf(*failed));

  // A completed record with its transcript and speaker data published: the
  // copies have served their purpose.
  auto done = pendingRecord("Done");
  queue->saveStatus(PostRecordingStatus::completed, done->postRecordingJobIdentity(), *done);
  done->setSpeakerDataFilePath(
      RecordFileSet(testing::TemporaryRecordLibrary::recordDirectory(*done)).speakerDataURL);
  library.context().save();
  testing::TemporaryRecordLibrary::writeFile(done->speakerDataFilePath()->fileSystemPath(),
                                             RecordSpeakerDocument{}.encoded());
  auto doneCopy = recoveryFile(*done);
  removeAfterPreparation(done);
  EXPECT_FALSE(pathExists(doneCopy));
  EXPECT_FALSE(warningOf(*done));

  // A completed record whose transcript is blank is not safely published.
  auto blank = pendingRecord("Blank");
  queue->saveStatus(PostRecordingStatus::completed, blank->postRecordingJobIdentity(), *blank);
  testing::TemporaryRecordLibrary::writeFile(blank->transcriptFilePath()->fileSystemPath(), " \n\t\n");
  blank->setSpeakerDataFilePath(
      RecordFileSet(testing::TemporaryRecordLibrary::recordDirectory(*blank)).speakerDataURL);
  library.context().save();
  testing::TemporaryRecordLibrary::writeFile(blank->speakerDataFilePath()->fileSystemPath(),
                                             RecordSpeakerDocument{}.encoded());
  auto blankCopy = recoveryFile(*blank);
  removeAfterPreparation(blank);
  EXPECT_TRUE(pathExists(blankCopy));
  EXPECT_FALSE(warningOf(*blank));
}

// A completed record's transcript and speaker data are read through the
// queue's file system: the paths it opened are those two, and a transcript
// it cannot read keeps the copies and warns.
TEST_F(RecoveryFilesTest, ACompletedRecordsFilesAreReadThroughTheQueuesFileSystem) {
  class Reads final : public korvello::testing::ForwardingDurableFileSystem {
  public:
    std::unique_ptr<ReadableFile> openForReading(const FileURL& file) override {
      opened.push_back(file.fileSystemPath());
      if (file.fileSystemPath() == failing) throwFileError("open", failing, EIO);
      return ForwardingDurableFileSystem::openForReading(file);
    }
    std::vector<std::string> opened;
    std::string failing;
  };
  auto reads = std::make_shared<Reads>();
  configure = [&](JobQueue::Dependencies& d) { d.fileSystem = reads; };
  queue = make();
  auto completed = [&](const char* title) {
    auto record = pendingRecord(title);
    queue->saveStatus(PostRecordingStatus::completed, record->postRecordingJobIdentity(), *record);
    record->setSpeakerDataFilePath(
        RecordFileSet(testing::TemporaryRecordLibrary::recordDirectory(*record)).speakerDataURL);
    library.context().save();
    testing::TemporaryRecordLibrary::writeFile(record->speakerDataFilePath()->fileSystemPath(),
                                               RecordSpeakerDocument{}.encoded());
    return record;
  };

  auto done = completed("Done");
  auto doneCopy = recoveryFile(*done);
  removeAfterPreparation(done);
  EXPECT_FALSE(pathExists(doneCopy));
  EXPECT_THAT(reads->opened, ::testing::UnorderedElementsAre(done->transcriptFilePath()->fileSystemPath(),
                                                             done->speakerDataFilePath()->fileSystemPath()));

  auto unreadable = completed("Unreadable");
  reads->failing = unreadable->transcriptFilePath()->fileSystemPath();
  auto keptCopy = recoveryFile(*unreadable);
  removeAfterPreparation(unreadable);
  EXPECT_TRUE(pathExists(keptCopy));
  EXPECT_EQ(warningOf(*unreadable), ReasonCase::temporaryAudioCleanupWarning);
}

// The launch's one listing names each record that has a file of its own in
// the folder, under any of its names and in any case, and no other: not a
// directory or a link that carries a record's name. A folder that cannot be
// used answers nothing, so that each record is asked.
TEST_F(RecoveryFilesTest, TheListingNamesTheRecordsWithFilesOfTheirOwn) {
  const FileURL staging = FileURL::directory(stagingRoot());
  EXPECT_EQ(queue->recordsWithRecoveryFiles(), std::set<Uuid>{}) << "no folder yet";
  const std::string directory = RecordingAudioRecovery::recoveryDirectory(staging, true).fileSystemPath();
  auto file = [&](const std::string& name) {
    const std::string path = joinPath(directory, name);
    testing::TemporaryRecordLibrary::writeFile(path, "left behind");
    return path;
  };
  const Uuid writer = Uuid::random(), spool = Uuid::random(), temporary = Uuid::random(), linked = Uuid::random(),
             folder = Uuid::random();
  const std::string attempt = Uuid::random().lowercaseString();
  file(writer.uuidString() + "-" + attempt + ".M4A");
  file("progressive-asr-" + spool.lowercaseString() + "-" + attempt + ".pcm");
  file("." + temporary.lowercaseString() + "-" + attempt + ".m4a.audioConverterStreamingAAC-" +
       Uuid::random().lowercaseString() + ".m4a");
  const std::string target = file("notes.txt");
  ASSERT_EQ(::symlink(target.c_str(), joinPath(directory, linked.lowercaseString() + "-" + attempt + ".m4a").c_str()), 0);
  ASSERT_EQ(::mkdir(joinPath(directory, folder.lowercaseString() + "-" + attempt + ".m4a").c_str(), 0700), 0);
  EXPECT_EQ(queue->recordsWithRecoveryFiles(), (std::set<Uuid>{writer, spool, temporary}));
  for (const Uuid& record : {writer, spool, temporary}) {
    EXPECT_FALSE(RecordingAudioRecovery::ownedFileURLs(record, staging, true).empty()) << "as each record's own listing";
  }

  const std::string moved = directory + "-moved";
  ASSERT_EQ(::rename(directory.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(moved.c_str(), directory.c_str()), 0);
  EXPECT_EQ(queue->recordsWithRecoveryFiles(), std::nullopt);
}

// The spools of a killed or quit recording are read by no file job, whether
// it runs or waits for a model: queueing one removes them, and only them.
TEST_F(RecoveryFilesTest, QueueingAFileJobRemovesTheRecordsLeftSpools) {
  auto record = pendingRecord("Killed");
  auto other = pendingRecord("Other");
  const std::vector<std::string> spools{spoolFile(*record), spoolFile(*record)};
  const std::string copy = recoveryFile(*record);
  const std::string otherSpool = spoolFile(*other);
  readiness = Readiness{Readiness::Missing{{"whisper"}}};

  PostRecordingQueueSteps::enqueue(*queue, record, snapshotOf(*record), false);
  release();
  ASSERT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::WaitingForModels>(activityOf(*record)->value));
  for (const std::string& spool : spools) EXPECT_FALSE(pathExists(spool)) << spool;
  EXPECT_TRUE(pathExists(copy));
  EXPECT_TRUE(pathExists(otherSpool));
  EXPECT_FALSE(warningOf(*record));
}

TEST_F(RecoveryFilesTest, ASpoolThatCannotBeRemovedWarnsAndIsNotFollowed) {
  // The staging folder is a link to somewhere else: nothing there is ours.
  const std::string elsewhere = joinPath(library.root(), "elsewhere");
  const std::string folder = joinPath(elsewhere, ".recovery");
  createDirectories(folder, 0700);
  auto record = pendingRecord("Linked");
  const std::string spool =
      joinPath(folder, "progressive-asr-" + record->id().lowercaseString() + "-" + Uuid::random().lowercaseString() + ".pcm");
  testing::TemporaryRecordLibrary::writeFile(spool, "pcm");
  ASSERT_EQ(::symlink(elsewhere.c_str(), stagingRoot().c_str()), 0);

  PostRecordingQueueSteps::enqueue(*queue, record, snapshotOf(*record), false);
  settle();
  EXPECT_TRUE(pathExists(spool));
  EXPECT_EQ(warningOf(*record), ReasonCase::temporaryAudioCleanupWarning);
}

}  // namespace
}  // namespace korvello
