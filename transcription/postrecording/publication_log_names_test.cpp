// The publishers' failure paths write no meeting title and no folder name
// into the log: the records here live in a folder with a distinctive name
// and carry a distinctive title, and every captured line is searched for
// both.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "core/uuid.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "records/artifacts/summary_artifact_publisher.h"
#include "records/files/record_document_synchronizer.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/testing/artifact_step_file_system.h"
#include "records/testing/temporary_record_library.h"
#include "transcription/postrecording/post_recording_artifact_publisher.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;
using korvello::testing::blockingWait;
using korvello::testing::TemporaryRecordLibrary;

constexpr std::string_view kTitle = "Quokka Offsite Zanzibar";
constexpr std::string_view kFolder = "Pelican Skunkworks";
// Pieces that survive any shortening of a name.
constexpr std::string_view kTitleWord = "Quokka";
constexpr std::string_view kFolderWord = "Pelican";

// The production file system, failing the second rename after it happened
// (as a failed directory sync would) and every restore, with the paths in
// the errors as the production helpers put them there.
class FailingFileSystem final : public korvello::testing::ArtifactStepFileSystem {
protected:
  void renamed(Step step, const FileURL& destination) override {
    if (step == Step::replace && ++renames_ == 2) {
      throwFileError("fsync", destination.deletingLastPathComponent().fileSystemPath(), EIO);
    }
  }
  void stepBegins(Step step, const FileURL& subject) override {
    if (step == Step::restore) throwFileError("rename", subject.fileSystemPath(), EIO);
  }

private:
  int renames_ = 0;
};

class PublicationLogNamesTest : public ::testing::Test {
protected:
  PublicationLogNamesTest() {
    auto folder = library_.makeFolder(kFolder);
    record_ = library_.makeRecord(kTitle, folder);
  }

  // Guards against a vacuous pass: the paths the publishers work on do
  // carry the names.
  void expectNamesInPaths() const {
    const std::string path = record_->recordFilePath()->fileSystemPath();
    ASSERT_NE(path.find(kTitleWord), std::string::npos) << path;
    ASSERT_NE(path.find(kFolderWord), std::string::npos) << path;
  }

  void expectNoNamesLogged() const {
    for (const auto& line : log_.lines()) {
      EXPECT_EQ(line.message.find(kTitleWord), std::string::npos) << line.message;
      EXPECT_EQ(line.message.find(kFolderWord), std::string::npos) << line.message;
    }
  }

  RecordSummaryArtifactSnapshot summarySnapshot() const {
    return RecordSummaryArtifactSnapshot{*record_->summaryFilePath(),
                                         *record_->recordFilePath(),
                                         record_->notesFilePath() ? std::optional(*record_->notesFilePath())
                                                                  : std::nullopt,
                                         *record_->transcriptFilePath(),
                                         record_->title(),           RecordMarkdownMetadata(*record_, true)};
  }

  std::shared_ptr<SummaryArtifactPublicationToken> publishSummary(const std::string& summary) {
    auto publication = blockingWait([&] { return summaryPublisher_->publishSummary(summary, summarySnapshot()); });
    return std::static_pointer_cast<SummaryArtifactPublicationToken>(publication);
  }

  korvello::testing::TemporaryRecordLibrary library_;
  std::shared_ptr<Record> record_;
  ArtifactHiddenSiblings hiddenSiblings_;
  std::shared_ptr<SummaryArtifactPublisher> summaryPublisher_ = std::make_shared<SummaryArtifactPublisher>(
      DurableFileSystem::production(), hiddenSiblings_);
  korvello::testing::CapturingLogSink log_;
};

TEST_F(PublicationLogNamesTest, SummaryPublisherRecoveryLogsKindsNotNames) {
  expectNamesInPaths();
  const std::string summary = record_->summaryFilePath()->fileSystemPath();

  // An unreadable publication record beside the summary.
  TemporaryRecordLibrary::writeFile(joinPath(parentPath(summary), "." + lastPathComponent(summary) + "." +
                                                                      Uuid::random().uuidString() + ".publication"),
                                    "not a record");
  // A publication left unresolved, as a crash leaves it: the next one keeps it.
  publishSummary("first");
  publishSummary("second");
  EXPECT_TRUE(log_.contains("Removing the unreadable publication record of the summary file (.publication sibling)"));
  EXPECT_TRUE(log_.contains("Kept the whole unresolved publication of the record file"));

  // A torn publication whose record-file backup is gone: its restore fails.
  auto torn = publishSummary("third");
  auto originals = blockingWait([&] { return torn->originals(); });
  for (const ArtifactOriginalSnapshot& original : originals) {
    if (original.destinationURL.fileSystemPath() == record_->recordFilePath()->fileSystemPath() && original.backupURL) removeTree(*original.backupURL);
  }
  // Somebody's later write of the summary: the pair is no longer whole.
  const std::string later = summary + ".later";
  TemporaryRecordLibrary::writeFile(later, "later");
  renameItemPOSIX(later, summary);
  EXPECT_THROW(publishSummary("fourth"), FileError);
  EXPECT_TRUE(log_.contains("Could not restore the record file after an interrupted publication: "
                            "FileError.notFound (rename: No such file or directory)"));

  expectNoNamesLogged();
}

TEST_F(PublicationLogNamesTest, PostRecordingPublisherFailureIsReportedWithoutNames) {
  expectNamesInPaths();
  auto fileSystem = std::make_shared<FailingFileSystem>();
  PostRecordingArtifactPublisher publisher(fileSystem, hiddenSiblings_);
  std::exception_ptr failure;
  try {
    publisher.commit({{*record_->transcriptFilePath(), "transcript"}, {*record_->recordFilePath(), "record"}});
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  // The way the queue reports a job's failure.
  PostRecordingFailureDiagnostic::Attempt attempt(
      [](const PostRecordingFailureDiagnostic& d) { PostRecordingFailureDiagnostic::log(d.step, d.cause); });
  attempt.report(PostRecordingFailureDiagnostic::Step::publish, failure);
  EXPECT_TRUE(log_.contains("step=publish cause=artifactPublisher.rollbackFailed", LogLevel::error));
  expectNoNamesLogged();
}

TEST_F(PublicationLogNamesTest, DocumentSynchronizerFailureIsLoggedWithoutNames) {
  expectNamesInPaths();
  TestMainLoop loop;
  ManualClock clock;
  // Notes that are not UTF-8: reading them fails with the file's path.
  TemporaryRecordLibrary::writeFile(record_->notesFilePath()->fileSystemPath(), "\xff\xfe");
  auto registration = AppTerminationCleanupRegistration::neutral();
  auto synchronizer = std::make_shared<RecordDocumentSynchronizer>(
      std::make_shared<RecordArtifactTransactionCoordinator>(), nullptr,
      RecordDocumentSynchronizer::productionSyncDelay(clock), RecordDocumentSynchronizer::productionAtomicWrite(),
      summaryPublisher_, registration);
  ASSERT_TRUE(synchronizer->scheduleSync(record_));
  ASSERT_TRUE(loop.runUntil([&] { return clock.sleeperCount() == 1; }));
  clock.advance(300ms);
  ASSERT_TRUE(loop.runUntil([&] { return synchronizer->pendingTaskCount() == 0; }));
  loop.runUntilIdle();
  EXPECT_TRUE(log_.contains("Record document synchronization failed", LogLevel::error));
  expectNoNamesLogged();
}

}  // namespace
}  // namespace korvello
