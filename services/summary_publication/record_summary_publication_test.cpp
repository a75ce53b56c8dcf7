/*
 * Runs summary publications for a fixture record on real files and checks what is left on disk, in
 * the model and in the transaction coordinator. Faults come from two switches: one makes the model
 * save throw, the other makes the file restore throw, and with both set the rollback itself fails.
 * The fixture's `publish` starts the work on the main actor, turns the test loop until it ends and
 * returns the error, null for success. The tests then read the files back, map the error to the
 * state's failure and open a second transaction on the same record to see that the first one
 * ended.
 */
#include "services/summary_publication/record_summary_publication.h"

#include <dirent.h>

#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/posix_file.h"
#include "platform/store/model_context.h"
#include "records/testing/artifact_step_file_system.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "records/testing/record_files_fixture.h"

namespace korvello {
namespace {

using testing::RecordFilesFixture;
using Persistence = RecordSummaryPersistenceError::Case;

// Production file operations; restores fail while `failRestores` is set.
class RestoreFailingFileSystem final : public testing::ArtifactStepFileSystem {
public:
  // Read at each restore step, so a test can switch it on after the object is built; the publisher
  // shares this same object.
  bool failRestores = false;

protected:
  // Steps other than a restore pass through, so replacing the files still works and only the way
  // back is cut off.
  void stepBegins(Step step, const FileURL&) override {
    if (step == Step::restore && failRestores) throw std::runtime_error("restore failed");
  }
};

// Skips just "." and "..", so dot files count too; that is what makes a forgotten hidden backup
// visible as one entry more.
std::size_t entryCount(const std::string& directory) {
  std::size_t count = 0;
  DIR* dir = ::opendir(directory.c_str());
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  ::closedir(dir);
  return count;
}

class RecordSummaryPublicationTest : public ::testing::Test {
protected:
  // The flag is cleared and saved before any publication, so a flag that is true afterwards was
  // set by the publication. The record file's bytes are read last, as the baseline for the restore
  // checks.
  RecordSummaryPublicationTest() {
    record_ = files_.makeRecord("meeting", "notes", "old summary", "transcript");
    RecordFilesFixture::writeFile(record_->recordFilePath()->fileSystemPath(),
                                  RecordFilesFixture::renderedRecordFile(*record_));
    record_->setHasSummary(false);
    files_.container().mainContext().save();
    recordBefore_ = read(record_->recordFilePath()->fileSystemPath());
  }

  // Returns null when the publication succeeded. The lambda below holds locals by reference, which
  // works because this method waits for `done` before it returns.
  std::exception_ptr publish(const std::string& text) {
    RecordSummaryPublication publication(
        std::make_shared<SummaryArtifactPublisher>(fileSystem_, hiddenSiblings_), directory_->coordinator, directory_,
        [this](store::ModelContext& context) {
          // Thrown in place of the save, so the context is not saved and the publication has to
          // take its file changes back.
          if (failSave_) throw std::runtime_error("disk full");
          context.save();
        });
    std::exception_ptr error;
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      try {
        Task<void> publishing = publication.publish(text, record_);
        co_await std::move(publishing);
      } catch (...) {
        error = std::current_exception();
      }
      // Set after success and after an error alike; otherwise a failed publication would keep the
      // loop waiting until its time limit.
      done = true;
    });
    EXPECT_TRUE(loop_.runUntil([&] { return done; }));
    return error;
  }
  static std::string read(const std::string& path) { return RecordFilesFixture::readFile(path); }
  // Needs a non-null error, hence the ASSERT_TRUE or `if` before the calls. An exception of
  // another type leaves this function and fails the test.
  static Persistence persistenceCase(std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const RecordSummaryPersistenceError& e) {
      return e.errorCase();
    }
  }
  // Four entries is also the count after a successful publication, so a single leftover backup or
  // temporary file would give five.
  void expectUnchanged() {
    EXPECT_EQ(read(record_->summaryFilePath()->fileSystemPath()), "old summary");
    EXPECT_EQ(read(record_->recordFilePath()->fileSystemPath()), recordBefore_);
    EXPECT_FALSE(record_->hasSummary());
    EXPECT_EQ(entryCount(parentPath(record_->recordFilePath()->fileSystemPath())), 4u) << "no hidden file left behind";
  }
  // Begins a transaction under the same record id. If the publication had left its own open, this
  // one would not be granted, and the five-second limit turns that wait into a test failure. The
  // lease is finished again so that the probe itself holds nothing.
  void expectKeyFree() {
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      auto lease = co_await directory_->coordinator->beginRecordTransaction(record_->id());
      co_await directory_->coordinator->finishRecordTransaction(lease);
      done = true;
    });
    EXPECT_TRUE(loop_.runUntil([&] { return done; }, std::chrono::seconds(5))) << "the transaction was finished";
  }

  TestMainLoop loop_;
  RecordFilesFixture files_;
  ArtifactHiddenSiblings hiddenSiblings_;
  std::shared_ptr<Record> record_;
  std::string recordBefore_;
  std::shared_ptr<RestoreFailingFileSystem> fileSystem_ = std::make_shared<RestoreFailingFileSystem>();
  std::shared_ptr<testing::FakeRecordDirectoryCoordinator> directory_ =
      std::make_shared<testing::FakeRecordDirectoryCoordinator>();
  bool failSave_ = false;
};

TEST_F(RecordSummaryPublicationTest, PublishesTheSummarySetsTheFlagAndCommits) {
  EXPECT_FALSE(publish("new summary"));
  EXPECT_EQ(read(record_->summaryFilePath()->fileSystemPath()), "new summary");
  EXPECT_TRUE(record_->hasSummary());
  // The expected text is rendered now, after the flag changed, so the file on disk has to match
  // the record's present state.
  EXPECT_EQ(read(record_->recordFilePath()->fileSystemPath()), RecordFilesFixture::renderedRecordFile(*record_));
  EXPECT_EQ(entryCount(parentPath(record_->recordFilePath()->fileSystemPath())), 4u);
  // The publication entered through the directory coordinator, and did so once.
  EXPECT_EQ(directory_->beginRecordOperationCount, 1);
  expectKeyFree();
}

TEST_F(RecordSummaryPublicationTest, AFailedSaveRestoresFilesAndFlag) {
  failSave_ = true;
  std::exception_ptr error = publish("new summary");
  ASSERT_TRUE(error);
  EXPECT_EQ(persistenceCase(error), Persistence::modelSaveFailed);
  expectUnchanged();
  auto failure = RecordSummaryPublication::failure(error, "new summary", "shown summary");
  // The text is the caller's "shown summary", neither the file's "old summary" nor the text that
  // failed to be published.
  EXPECT_EQ(failure, (RecordSummaryPublication::Failure{SummaryFailureReason::of(SummaryFailureReason::Case::persistence),
                                                         "shown summary"}));
  expectKeyFree();
}

// The failed save starts the restore, and the failed restore then decides the error:
// `artifactRollbackFailed` replaces `modelSaveFailed`, because the files no longer match the
// model.
TEST_F(RecordSummaryPublicationTest, AFailedRestoreKeepsTheGeneratedTextAndNamesTheBackups) {
  failSave_ = true;
  fileSystem_->failRestores = true;
  std::exception_ptr error = publish("new summary");
  ASSERT_TRUE(error);
  EXPECT_EQ(persistenceCase(error), Persistence::artifactRollbackFailed);
  auto failure = RecordSummaryPublication::failure(error, "new summary", "shown summary");
  EXPECT_EQ(failure.reason.reasonCase, SummaryFailureReason::Case::persistenceRollback);
  // One backup for each replaced file; the summary's is at index 1, and it still holds the former
  // text.
  ASSERT_EQ(failure.reason.backupPaths.size(), 2u);
  EXPECT_EQ(read(failure.reason.backupPaths[1]), "old summary");
  EXPECT_EQ(failure.text, "new summary");
  EXPECT_FALSE(record_->hasSummary());
  // The transaction has to end even when the rollback fails, or later work on this record would
  // wait.
  expectKeyFree();
}

// The fixture still owns the record object after the deletion, so its paths can be read to compare
// the files.
TEST_F(RecordSummaryPublicationTest, ADetachedRecordGetsItsFilesBack) {
  files_.container().mainContext().deleteModel(record_);
  files_.container().mainContext().save();
  std::exception_ptr error = publish("new summary");
  ASSERT_TRUE(error);
  EXPECT_EQ(persistenceCase(error), Persistence::recordNotAttached);
  EXPECT_EQ(read(record_->summaryFilePath()->fileSystemPath()), "old summary");
  EXPECT_EQ(read(record_->recordFilePath()->fileSystemPath()), recordBefore_);
}

// Only the notes path varies. A missing path is allowed, whereas a present one that gives no
// location refuses the whole publication. " /x/notes.md" is refused because its first character is
// a blank, not "/".
TEST_F(RecordSummaryPublicationTest, StoredPathsMustBeAbsolute) {
  const std::pair<std::optional<std::string>, bool> notes[] = {
      {std::nullopt, true}, {"relative/notes.md", false}, {"~/notes.md", false}, {" /x/notes.md", false}};
  for (const auto& [path, publishes] : notes) {
    SCOPED_TRACE(path.value_or("<none>"));
    record_->setNotesFilePath(optionalFileURL(path));
    std::exception_ptr error = publish("summary");
    EXPECT_EQ(error == nullptr, publishes);
    if (error) {
      EXPECT_EQ(persistenceCase(error), Persistence::recordNotAttached);
    }
  }
  // Nothing is trimmed: blanks matter only for the test whether the whole path is blank.
  EXPECT_EQ(summaryFileLocation(std::string("/a/b.md ")), "/a/b.md ") << "a trailing blank stays";
  EXPECT_FALSE(summaryFileLocation(std::string("  ")));
}

TEST(SummaryFailureReasonTest, MessagesComeFromTheStringTable) {
  AppStrings english(AppLanguage::en);
  using Case = SummaryFailureReason::Case;
  EXPECT_EQ(SummaryFailureReason::persistenceRollback({}).localizedMessage(english),
            english.text(StringKey::summaryPersistenceRollbackError));
  EXPECT_EQ(SummaryFailureReason::of(Case::network).localizedMessage(english),
            SummaryFailureReason::of(Case::invalidResponse).localizedMessage(english));
  // These two share a message, so only the comparison of the reasons can tell them apart.
  EXPECT_NE(SummaryFailureReason::of(Case::network), SummaryFailureReason::of(Case::invalidResponse));
  EXPECT_NE(SummaryFailureReason::http(500), SummaryFailureReason::http(502));
  EXPECT_EQ(SummaryFailureReason::persistenceRollback({"/a", "/b"}).localizedMessage(english),
            english.summaryPersistenceRollbackPaths({"/a", "/b"}));
}

}  // namespace
}  // namespace korvello
