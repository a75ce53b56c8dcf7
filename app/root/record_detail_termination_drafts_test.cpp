// The termination decision over the window's record detail: a quit writes
// the detail's waiting saves before the process ends, and a quit whose save
// fails is cancelled once.
#include "app/root/record_detail_termination_drafts.h"

#include <gtest/gtest.h>

#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "records/post_recording_status.h"
#include "records/record.h"
#include "records/testing/temporary_record_library.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "presentation/record_detail/record_detail_model.h"
#include "presentation/record_detail/record_transcript_draft.h"
#include "presentation/testing/fake_record_detail_services.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;
using Answer = AppDelegate::TerminationAnswer;

class RecordDetailTerminationTest : public ::testing::Test {
protected:
  RecordDetailTerminationTest() {
    services.coordinator = library.makeDirectory().edits;
    delegate = AppDelegate::create(AppLaunchMode::production, FileURL::directory(joinPath(dir.path(), "Korvello")),
                                   *storage, [this](bool terminate) { replies.push_back(terminate); });
    delegate->addTranscriptDraft(transcript);
    delegate->addTranscriptDraft(saves);
  }
  ~RecordDetailTerminationTest() override {
    delegate.reset();
    loop.runUntilIdle();
  }

  std::shared_ptr<RecordDetailModel> show(const std::shared_ptr<Record>& record) {
    RecordDetailInputs inputs;
    inputs.record = record;
    inputs.transcriptDraft = drafts->transcriptDraft();
    inputs.failedDrafts = drafts->failedDrafts();
    auto window = std::make_shared<FakeRecordDetailWindow>();
    window->tab = RecordTab::notes;
    inputs.window = window;
    auto model = RecordDetailModel::create(services, std::move(inputs));
    drafts->setCurrentDetail(model);
    model->appear();
    EXPECT_TRUE(loop.runUntil([&] { return !model->isLoading(); }));
    return model;
  }
  // Asks on the main actor, as the shell does, and waits for a deferred reply.
  // The replies are counted from before the question: the deferred reply may
  // come in the same turn of the loop as the answer that defers it, when the
  // save it waits for is done on the pool before the loop runs dry.
  std::optional<bool> quit() {
    std::optional<Answer> answer;
    const std::size_t before = replies.size();
    (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      answer = delegate->applicationShouldTerminate();
      co_return;
    });
    EXPECT_TRUE(loop.runUntil([&] { return answer.has_value(); }));
    if (answer == Answer::now) return true;
    EXPECT_TRUE(loop.runUntil([&] { return replies.size() > before; }));
    return replies.empty() ? std::nullopt : std::optional<bool>(replies.back());
  }

  TestMainLoop loop;
  ManualClock clock;
  TemporaryRecordLibrary library;
  FakeRecordDetailServices detailPorts;
  RecordDetailServices services = detailPorts.services(clock);
  PrivateScratchDirectory dir = PrivateScratchDirectory::create("korvello-detail-termination");
  std::shared_ptr<AppTerminationStorage> storage = AppTerminationStorage::make();
  std::shared_ptr<RecordDetailDrafts> drafts = std::make_shared<RecordDetailDrafts>(clock);
  std::shared_ptr<RecordTranscriptDraft> transcript = drafts->transcriptDraft();
  std::shared_ptr<RecordDetailSavesTermination> saves = std::make_shared<RecordDetailSavesTermination>(drafts);
  std::shared_ptr<AppDelegate> delegate;
  std::vector<bool> replies;
};

TEST_F(RecordDetailTerminationTest, AQuitWritesNotesAndTranscriptThatWaitInTheirDelay) {
  auto record = library.makeRecord("Weekly");
  record->setPostRecordingStatus(PostRecordingStatus::completed);
  library.context().save();
  auto model = show(record);
  model->setNotesText("notes typed before quitting");
  model->updateTranscriptBody("transcript typed before quitting");
  EXPECT_EQ(quit(), std::optional<bool>(true));
  EXPECT_EQ(TemporaryRecordLibrary::readFile(record->notesFilePath()->fileSystemPath()), "notes typed before quitting");
  EXPECT_EQ(TemporaryRecordLibrary::readFile(record->transcriptFilePath()->fileSystemPath()),
            "transcript typed before quitting");
}

TEST_F(RecordDetailTerminationTest, AQuitWithAFailingNotesSaveNeverEndsWithoutTheUsersWord) {
  auto record = library.makeRecord("Weekly");
  auto model = show(record);
  record->setNotesFilePath(std::nullopt);
  model->setNotesText("cannot be written");
  EXPECT_EQ(quit(), std::optional<bool>(false));
  EXPECT_FALSE(storage->isTerminating());
  EXPECT_TRUE(drafts->failedDrafts()->draft(record->id(), RecordFailedDrafts::Field::notes));
  // Asking again does not pass over the failed text.
  EXPECT_EQ(quit(), std::optional<bool>(false));
  // Only the user's Quit Anyway ends with it unsaved.
  int asked = 0;
  delegate->setUnsavedEditsQuestion([&]() -> Task<AppDelegate::UnsavedQuitChoice> {
    ++asked;
    co_return AppDelegate::UnsavedQuitChoice::quitAnyway;
  });
  EXPECT_EQ(quit(), std::optional<bool>(true));
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace korvello
