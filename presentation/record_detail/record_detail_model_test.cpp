/*
 * Drives the record detail model over real record files, with a hand-moved clock and fake
 * services, and checks what reaches the disk, the record and the drafts that outlive a view. The
 * fixture owns one main loop, one clock, one temporary library and one drafts object, and binds
 * each model it shows to them. Saves of typed text wait on that clock, so a test decides whether
 * an edit is written by its delay, by hiding the view, by a retry or by a quit. A text that could
 * not be saved stays in the shared failed drafts, where the next view of the same record, a retry
 * or a later quit picks it up.
 */
#include "presentation/record_detail/record_detail_model.h"

#include <dirent.h>
#include <filesystem>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/file_error.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/small_file_system.h"
#include "records/directory/record_directory_making.h"
#include "records/post_recording_status.h"
#include "records/record.h"
#include "records/edit/record_editor.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_test_access.h"
#include "records/testing/temporary_record_library.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "presentation/testing/fake_record_detail_services.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryRecordLibrary;
using Field = RecordFailedDrafts::Field;

// Lists the names in a directory in the order readdir gives them, which is unspecified, without
// the "." and ".." entries that readdir also reports. A directory that cannot be opened gives an
// empty list.
std::vector<std::string> directoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

// One view's binding; the window keeps each record's tab across its views.
class SharedTabWindow final : public RecordDetailWindowBinding {
public:
  // Keeps a reference to the tab map and a copy of the rest, so the map must outlive every window
  // made over it.
  SharedTabWindow(std::optional<ActiveRecordingState> recording, std::map<Uuid, RecordTab>& tabs, Uuid id)
      : recording_(recording), tabs_(tabs), id_(id) {}
  std::optional<ActiveRecordingState> recordingState() const override { return recording_; }
  // Nullopt means that no tab has been stored for this record yet, which is different from a
  // stored default. It uses find rather than operator[], which would insert an entry on a mere
  // read.
  std::optional<RecordTab> detailTab() const override {
    auto it = tabs_.find(id_);
    return it == tabs_.end() ? std::nullopt : std::optional(it->second);
  }
  // Writes into the shared map, so a later window with the same id reads this tab back, while
  // other records keep theirs.
  void setDetailTab(RecordTab tab) override { tabs_[id_] = tab; }

private:
  std::optional<ActiveRecordingState> recording_;
  std::map<Uuid, RecordTab>& tabs_;
  Uuid id_;
};

// Shared ground for the tests. Members are initialised in declaration order and several are built
// from earlier ones, so moving a declaration can leave a reference or a service bound to something
// that does not exist yet.
class RecordDetailModelTest : public ::testing::Test {
protected:
  // Finishes what the member initialisers could not: the directory is made here, after the
  // library, and its coordinator is then put into the services that were already built. Both must
  // happen before the first show(), which passes those services to the model.
  RecordDetailModelTest() {
    testing::RecordLibraryCoordinatorOptions options;
    // The admission is tied to the fixture's flag, so a test can refuse record operations later by
    // setting operationsAllowed to false, without making a new directory.
    options.canStartOperation = std::make_shared<testing::FollowingRecordOperationAdmission>(operationsAllowed);
    directory = library.makeDirectory(options);
    services.coordinator = directory.edits;
    detailPorts.model.context = &library.context();
  }

  // Creates a model for the record and makes it appear, as opening the detail would. For
  // recordingPaused, nullopt means no recording, false a running one and true one paused by hand.
  // With waitForLoad false it returns while loading may still be under way, which a test needs
  // when it holds back a read itself.
  std::shared_ptr<RecordDetailModel> show(const std::shared_ptr<Record>& record, std::optional<bool> recordingPaused = {},
                                          bool waitForLoad = true) {
    RecordDetailInputs inputs;
    inputs.record = record;
    std::optional<ActiveRecordingState> recording;
    if (recordingPaused) {
      recording = ActiveRecordingState{*recordingPaused ? std::optional(RecordingPauseReason::manual) : std::nullopt};
    }
    // Each call makes a new window over the same tab map, so a second view of a record sees the
    // tab that the first one stored.
    inputs.window = std::make_shared<SharedTabWindow>(recording, tabs, record->id());
    // Both drafts belong to the fixture's drafts object rather than to the model. That is how a
    // text survives from one view to the next.
    inputs.transcriptDraft = drafts.transcriptDraft();
    inputs.failedDrafts = drafts.failedDrafts();
    auto model = RecordDetailModel::create(services, std::move(inputs));
    // Registered before it appears, so that quit(), which goes through the drafts and not the
    // model, reaches the model on show.
    drafts.setCurrentDetail(model);
    model->appear();
    if (waitForLoad) {
      EXPECT_TRUE(loop.runUntil([&] { return !model->isLoading(); }));
    }
    return model;
  }
  // Lets the debounce delays pass and the saves finish.
  void settle(std::chrono::milliseconds by = 1s) {
    // The loop runs before the clock moves so that a save just requested can start its delay. A
    // delay begun after the advance would count from the new time and still be waiting at the end.
    loop.runUntilIdle();
    clock.advance(by);
    loop.runUntilIdle();
  }
  // A finished record: its transcript is final and editable.
  std::shared_ptr<Record> makeRecord(std::string_view title) {
    auto record = library.makeRecord(title);
    record->setPostRecordingStatus(PostRecordingStatus::completed);
    library.context().save();
    return record;
  }
  // Runs the asynchronous save-before-quit to its end and returns its answer: true if quitting may
  // go ahead, false if a text could not be saved. The clock is not advanced, so saves still in
  // their delay must be written at once. If the task never finishes, the expectation fails and the
  // result counts as a refusal.
  bool quit() {
    std::optional<bool> result;
    (void)spawn(TaskPriority::medium, MainActor::executor(),
                [&]() -> Task<void> { result = co_await drafts.saveDetailBeforeQuit(); });
    EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }));
    return result.value_or(false);
  }

  TestMainLoop loop;
  ManualClock clock;
  TemporaryRecordLibrary library;
  // Read through the admission set up in the constructor. It is declared before the directory, so
  // it is destroyed after it.
  bool operationsAllowed = true;
  MadeRecordDirectory directory;
  FakeRecordDetailServices detailPorts;
  // Shorthands that refer into detailPorts, which therefore has to be declared above them. Setting
  // modelSaveFails changes the fake itself, and syncs reads its running count.
  bool& modelSaveFails = detailPorts.model.fails;
  int& syncs = detailPorts.documents.syncs;
  // Built with the fixture's clock, so that advancing it moves the model's delays. The coordinator
  // is filled in by the constructor.
  RecordDetailServices services = detailPorts.services(clock);
  RecordDetailDrafts drafts{clock};
  // Outlives the single views: the windows made by show() read and write it by reference.
  std::map<Uuid, RecordTab> tabs;
};

// Each case uses a new record, whose id has no entry in the tab map, so the tab seen is the one
// chosen by default and not one remembered from the case before.
TEST_F(RecordDetailModelTest, TheDefaultTabFollowsWhatTheRecordHolds) {
  struct Case {
    const char* name;
    std::string notes;
    std::optional<std::string> summary;  // none: the file cannot be read
    std::optional<bool> recordingPaused;
    RecordTab expected;
  };
  // Notes of " \n" are blank and count as nothing, so the first case falls back to the transcript.
  // A summary wins over notes, but a running recording wins over the summary: the last case has
  // "decided" on file and still opens on the notes.
  const std::vector<Case> cases = {
      {"nothing", " \n", "", std::nullopt, RecordTab::transcript},
      {"notes only", "agenda", "", std::nullopt, RecordTab::notes},
      {"summary", "agenda", "decided", std::nullopt, RecordTab::summary},
      {"unreadable summary", "", std::nullopt, std::nullopt, RecordTab::transcript},
      {"being recorded", "", "decided", false, RecordTab::notes},
  };
  for (const Case& c : cases) {
    auto record = makeRecord(c.name);
    TemporaryRecordLibrary::writeFile(record->notesFilePath()->fileSystemPath(), c.notes);
    if (c.summary) {
      TemporaryRecordLibrary::writeFile(record->summaryFilePath()->fileSystemPath(), *c.summary);
    } else {
      // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the file exists but cannot be
      // read as text.
      TemporaryRecordLibrary::writeFile(record->summaryFilePath()->fileSystemPath(), "\xff\xfe not text");
    }
    auto model = show(record, c.recordingPaused);
    // An unreadable summary must not keep the gate shut, so this is expected in that case as well.
    EXPECT_TRUE(model->draftGate().isLoaded(record->id())) << c.name;
    EXPECT_EQ(model->visibleTab(), c.expected) << c.name;
    // An empty summary file is still available. Unavailable is reserved for the one that could not
    // be read.
    EXPECT_EQ(model->unavailableTabs().contains(RecordTab::summary), !c.summary.has_value()) << c.name;
    // Hiding the view and draining the loop ends this model's work before the next case shows
    // another one through the same drafts.
    model->disappear();
    loop.runUntilIdle();
  }
}

// Starts from a settled, unlocked record and puts one hold at a time on it. Each hold must
// unsettle the transcript, and lifting it must restore both answers, which also leaves a clean
// start for the next case.
TEST_F(RecordDetailModelTest, ACompletedTranscriptIsFinalOnlyWhileNoRuntimeFinalizationOrJobHoldsTheRecord) {
  auto record = makeRecord("Weekly");
  const Uuid id = record->id();
  auto model = show(record);
  ASSERT_TRUE(model->isTranscriptSettled());
  ASSERT_FALSE(model->isMaterialEditingLocked());
  // The function sets its hold when called with true and lifts it with false. The flag tells
  // whether the hold also locks editing: a runtime alone does not, while finalization and a job
  // do.
  struct Case {
    const char* name;
    std::function<void(bool)> hold;
    bool locksEditing;
  };
  FakeRecordDetailRecordingReadout& recording = detailPorts.recording;
  const std::vector<Case> cases = {
      {"a runtime of the session",
       [&](bool on) { on ? (void)recording.activeRuntimes.insert(id) : (void)recording.activeRuntimes.erase(id); },
       false},
      {"its finalization",
       [&](bool on) { on ? (void)recording.finalizing.insert(id) : (void)recording.finalizing.erase(id); }, true},
      {"a job's activity",
       [&](bool on) {
         // The activity is an optional, and clearing it is what says that no job holds the record.
         detailPorts.jobs.currentActivity =
             on ? std::optional(PostRecordingProcessingActivity{PostRecordingProcessingActivity::Queued{}})
                : std::nullopt;
       },
       true},
  };
  for (const Case& c : cases) {
    c.hold(true);
    // No loop turn passes between the hold and the check, so the model has to answer from the
    // current state and not from a value kept since loading.
    EXPECT_FALSE(model->isTranscriptSettled()) << c.name;
    EXPECT_EQ(model->isMaterialEditingLocked(), c.locksEditing) << c.name;
    c.hold(false);
    EXPECT_TRUE(model->isTranscriptSettled()) << c.name;
    EXPECT_FALSE(model->isMaterialEditingLocked()) << c.name;
  }
  model->disappear();
  loop.runUntilIdle();
}

// Follows a transcript through its two steps, the saved status and the announcement, and shows
// that the second one triggers the read. The text on file differs at each stage, so the text shown
// tells which read took place.
TEST_F(RecordDetailModelTest, AJobFinishingWhileShownLoadsTheFinalTranscriptOnceTheQueueAnnouncesIt) {
  auto record = library.makeRecord("Standup");
  record->setPostRecordingStatus(PostRecordingStatus::pending);
  library.context().save();
  // Written before the view is shown, because the load that show() waits for is to pick up this
  // text.
  TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), "the live words");
  auto model = show(record);
  ASSERT_FALSE(model->isTranscriptSettled());
  ASSERT_EQ(model->transcriptText(), "the live words");
  int changes = 0;
  // The registration keeps the observer attached. It is reset further down, before the view is
  // hidden.
  ObserverRegistration observer = model->addObserver([&] { ++changes; });

  // The job ends: its file is written, the record says so, and the detail
  // reads the file only once the queue announces the written transcript.
  TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), "the final words");
  record->setPostRecordingStatus(PostRecordingStatus::completed);
  loop.runUntilIdle();
  ASSERT_EQ(model->transcriptText(), "the live words") << "a saved status alone is no written transcript";
  detailPorts.jobs.announceTranscriptWritten();
  ASSERT_TRUE(loop.runUntil([&] { return model->transcriptText() == "the final words"; }));
  EXPECT_EQ(drafts.transcriptDraft()->body(), "the final words") << "the editor takes the final text";
  EXPECT_GT(changes, 0) << "the view hears of it";

  // Once the view went away, the record's next change reads nothing.
  observer.reset();
  model->disappear();
  loop.runUntilIdle();
  TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), "rewritten");
  detailPorts.jobs.announceTranscriptWritten();
  loop.runUntilIdle();
  EXPECT_EQ(model->transcriptText(), "the final words");
}

// The counterpart to the test above: here the announcement comes without a completed status. The
// read must not depend on the status, or a text already on disk would stay unseen after a failed
// status save.
TEST_F(RecordDetailModelTest, ATranscriptPublishedByAJobWhoseStatusSaveFailedIsLoadedToo) {
  auto record = library.makeRecord("Standup");
  record->setPostRecordingStatus(PostRecordingStatus::pending);
  library.context().save();
  TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), "the live words");
  auto model = show(record);
  ASSERT_EQ(model->transcriptText(), "the live words");

  // The job published its file, then could not save the completed status.
  TemporaryRecordLibrary::writeFile(record->transcriptFilePath()->fileSystemPath(), "the final words");
  detailPorts.jobs.announceTranscriptWritten();
  ASSERT_TRUE(loop.runUntil([&] { return model->transcriptText() == "the final words"; }));
  // The new text is shown, yet it does not count as settled, since that also depends on the
  // record's status.
  EXPECT_FALSE(model->isTranscriptSettled()) << "the record still says pending";
  EXPECT_EQ(drafts.transcriptDraft()->body(), "the final words");
  model->disappear();
  loop.runUntilIdle();
}

// Follows edits across three views: one left before its delays end, one opened straight after it,
// and one on a reopened library. Only the hiding of the first view can have caused the writes,
// because the clock is not advanced afterwards.
TEST_F(RecordDetailModelTest, EditsSurviveSwitchingAwayWithinTheDelayAndAReopenedLibrary) {
  auto record = makeRecord("Weekly");
  // Kept because the record has to be looked up again by its id once the store has been reopened.
  const Uuid id = record->id();
  auto first = show(record);
  EXPECT_EQ(first->notesText(), "Notes of Weekly");
  EXPECT_EQ(drafts.transcriptDraft()->body(), "Transcript of Weekly");

  first->titleDraftDidChange("Planning");
  first->setNotesText("n");
  clock.advance(100ms);
  first->setNotesText("no");
  clock.advance(100ms);
  first->setNotesText("notes typed");
  clock.advance(100ms);
  loop.runUntilIdle();
  // Nothing written yet: every delay is still running.
  EXPECT_EQ(TemporaryRecordLibrary::readFile(record->notesFilePath()->fileSystemPath()), "Notes of Weekly");
  EXPECT_EQ(record->title(), "Weekly");
  // Hiding the view hands its waiting saves over instead of dropping them. The test then gives up
  // its own reference to the model, so the edits must not depend on the caller holding it.
  first->disappear();
  first.reset();

  // The next view of the record waits for the handed-over saves before it reads.
  auto second = show(record);
  EXPECT_EQ(record->title(), "Planning");
  EXPECT_EQ(second->titleDraft(), "Planning");
  EXPECT_EQ(second->notesText(), "notes typed");
  EXPECT_EQ(TemporaryRecordLibrary::readFile(record->notesFilePath()->fileSystemPath()), "notes typed");
  // The handed-over saves succeeded, so no failed draft may remain that would later be shown in
  // place of the file.
  EXPECT_TRUE(drafts.failedDrafts()->records().empty());
  second->disappear();
  loop.runUntilIdle();

  // Reading through a new store proves that the title was saved and not merely changed on the
  // record in memory.
  library.reopenStore();
  auto reopened = show(library.record(id));
  EXPECT_EQ(reopened->record()->title(), "Planning");
  EXPECT_EQ(reopened->notesText(), "notes typed");
}

// Edits come at 0, 100 and 200 ms. At 300 ms nothing is written, and at 500 ms, 300 ms after the
// last edit, "abc" is on file. Each edit therefore restarts the delay instead of adding a save of
// its own.
TEST_F(RecordDetailModelTest, NotesEditsInQuickSuccessionAreWrittenOnceWithTheLastText) {
  auto record = makeRecord("Weekly");
  auto model = show(record);
  // Taken after loading, so that syncs asked for earlier do not count against the single one
  // expected from the save.
  const int syncsAfterLoad = syncs;
  for (const char* text : {"a", "ab", "abc"}) {
    model->setNotesText(text);
    loop.runUntilIdle();
    clock.advance(100ms);
    loop.runUntilIdle();
  }
  EXPECT_EQ(TemporaryRecordLibrary::readFile(record->notesFilePath()->fileSystemPath()), "Notes of Weekly");
  settle(200ms);
  ASSERT_TRUE(loop.runUntil([&] { return !model->hasPendingNotesSave(); }));
  EXPECT_EQ(TemporaryRecordLibrary::readFile(record->notesFilePath()->fileSystemPath()), "abc");
  EXPECT_EQ(syncs - syncsAfterLoad, 1);
}

// Holds the transcript read halfway, types into the draft, then lets the read finish. The typed
// text must win, since putting the late result into the draft would wipe what the user wrote.
TEST_F(RecordDetailModelTest, ATranscriptReadOvertakenByAnEditIsDropped) {
  // A second clock just for the held read. Advancing it releases the read without moving the clock
  // that the save delays use.
  ManualClock disk;
  detailPorts.transcriptFiles.holdClock = &disk;
  detailPorts.transcriptFiles.delay = 1s;
  auto record = makeRecord("Weekly");
  // Does not wait for the load, which cannot finish before the disk clock is advanced below.
  auto model = show(record, std::nullopt, false);
  // One sleeper on the disk clock means that the read has started and is waiting. Typing before
  // that point would not test an overtaken read.
  ASSERT_TRUE(loop.runUntil([&] { return disk.sleeperCount() == 1; }));
  // The gate is already open while the transcript is still on its way, and the draft has no record
  // id yet.
  EXPECT_TRUE(model->draftGate().isLoaded(record->id()));
  ASSERT_FALSE(drafts.transcriptDraft()->recordID().has_value());
  drafts.transcriptDraft()->updateBody("typed meanwhile");
  disk.advance(1s);
  ASSERT_TRUE(loop.runUntil([&] { return !model->isLoading(); }));
  // The id stays unset and the model's own transcript stays empty: the late result is dropped as a
  // whole, not just kept out of the body.
  EXPECT_FALSE(drafts.transcriptDraft()->recordID().has_value());
  EXPECT_EQ(drafts.transcriptDraft()->body(), "typed meanwhile");
  EXPECT_EQ(model->transcriptText(), "");
}

// Staged and logged, then cut short (here the file system refuses the
// renames that would publish it): the next view finishes the edit before it
// reads the record's files.
TEST_F(RecordDetailModelTest, AnEditCutShortIsFinishedBeforeTheRecordIsShown) {
  // Fails each rename with an I/O error and leaves the other operations to the forwarding base, so
  // an edit gets as far as its staged files and no further.
  struct RefusingRenames final : testing::ForwardingDurableFileSystem {
    void rename(const FileURL& source, const FileURL&) override {
      throwFileError("rename", source.fileSystemPath(), EIO);
    }
  };
  auto record = makeRecord("Weekly");
  // Works on the same coordinator and context as the view shown later, so the unfinished edit is
  // one that the view can come upon.
  RecordEditor refusing(directory.edits, library.context(), std::make_shared<RefusingRenames>());
  RecordEdit edit;
  edit.notes = "typed before the crash";
  edit.summary = "summed up before the crash";
  EXPECT_TRUE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    Task<void> applying = refusing.apply(record, edit);
    co_await std::move(applying);
  }));
  // Confirms that the edit was really cut short: without this check, the later ones would also
  // pass if the edit had been applied at once.
  ASSERT_EQ(TemporaryRecordLibrary::readFile(record->notesFilePath()->fileSystemPath()), "Notes of Weekly");

  auto model = show(record);
  EXPECT_EQ(model->notesText(), "typed before the crash");
  EXPECT_EQ(model->summaryText(), "summed up before the crash");
  // Finishing the edit restores the record's flag along with the two files, so the three agree
  // again.
  EXPECT_TRUE(record->hasSummary());
  model->disappear();
  loop.runUntilIdle();
}

// A record without a notes path has nowhere to save to. The text has to end up in the failed
// drafts with its reason, and the next view must show it.
TEST_F(RecordDetailModelTest, AFailedNotesSaveKeepsItsTextForTheNextView) {
  auto record = makeRecord("Weekly");
  record->setNotesFilePath(std::nullopt);
  auto model = show(record);
  EXPECT_TRUE(model->unavailableTabs().contains(RecordTab::notes));
  model->setNotesText("kept in memory");
  settle();
  ASSERT_TRUE(loop.runUntil([&] { return !model->hasPendingNotesSave(); }));
  auto draft = drafts.failedDrafts()->draft(record->id(), Field::notes);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->text, "kept in memory");
  // The draft carries the user-facing reason, here the text for a missing file, and the check
  // below finds the coordinator noting a failed save for the same record.
  EXPECT_EQ(draft->failureDetail, RecordFailedDrafts::FailureDetail::external(AppStrings(AppLanguage::en).recordFailureCause(
                                      {RecordFailureCause::Kind::fileMissing, {}})));
  EXPECT_EQ(testing::RecordDirectoryTestAccess(directory.coordinator).failures().at(record->id()),
            RecordDirectoryFailureReason::save);
  ASSERT_TRUE(model->saveFailure(Field::notes));
  model->disappear();

  auto next = show(record);
  // The text comes from the failed draft, as there is still no file. Having something to show also
  // makes the notes tab available again.
  EXPECT_EQ(next->notesText(), "kept in memory");
  EXPECT_FALSE(next->unavailableTabs().contains(RecordTab::notes));
}

// On a real file system that fills: notes and summary saves say the disk is
// full, keep the text, and the retry writes it once there is room.
TEST_F(RecordDetailModelTest, NotesAndSummarySavesOnAFullDiskSaySoAndTheRetryWritesThem) {
  // Skips with the reason given wherever a small file system cannot be set up.
  if (std::optional<std::string> refusal = testing::SmallFileSystem::refusal()) GTEST_SKIP() << *refusal;
  auto record = makeRecord("Weekly");
  // The record's own directory becomes the small file system, its files copied in.
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
  // The files are moved aside and then copied onto the new file system at the old location, so the
  // paths stored in the record stay valid.
  const std::string aside = directory + ".aside";
  std::filesystem::rename(directory, aside);
  // 1 << 20 bytes is 1 MiB, enough for the record's files and both texts of 64 KiB written later.
  testing::SmallFileSystem disk(directory, 1 << 20);
  std::filesystem::copy(aside, directory, std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(aside);
  const std::string notesPath = record->notesFilePath()->fileSystemPath();
  const std::string summaryPath = record->summaryFilePath()->fileSystemPath();
  auto model = show(record);
  // Filled after the view has loaded, so that the lack of room hits the saves and not the load.
  disk.fillLeaving(0);
  const std::string text(64 << 10, 'n');
  model->setNotesText(text);
  model->setSummaryText(text);
  settle();
  ASSERT_TRUE(loop.runUntil([&] { return !model->hasPendingNotesSave() && !model->hasPendingSummarySave(); }));
  const std::string diskFull = AppStrings(AppLanguage::en).diskFull(DiskFullOutcome::changesNotSaved);
  for (Field field : {Field::notes, Field::summary}) {
    EXPECT_EQ(model->saveFailure(field), diskFull) << static_cast<int>(field);
    // Asserted before the next line dereferences the draft.
    ASSERT_TRUE(drafts.failedDrafts()->draft(record->id(), field));
    EXPECT_EQ(drafts.failedDrafts()->draft(record->id(), field)->text, text);
  }

  disk.free();
  // The clock is not advanced after the retries, so they have to write without waiting for a
  // typing delay.
  model->retryNotesSave();
  model->retrySummarySave();
  ASSERT_TRUE(loop.runUntil([&] { return !model->hasPendingNotesSave() && !model->hasPendingSummarySave(); }));
  EXPECT_FALSE(model->saveFailure(Field::notes));
  EXPECT_FALSE(model->saveFailure(Field::summary));
  EXPECT_EQ(TemporaryRecordLibrary::readFile(notesPath), text);
  EXPECT_EQ(TemporaryRecordLibrary::readFile(summaryPath), text);
}

// The gate closes after the edit and before its save, as it may during a quit. The refusal must
// leave a failed draft, because a save treated as cancelled would lose the text without a word.
TEST_F(RecordDetailModelTest, ARefusedSaveIsAFailureNotASilentCancellation) {
  auto record = makeRecord("Weekly");
  auto model = show(record);
  model->setNotesText("written while quitting");
  operationsAllowed = false;
  model->disappear();
  loop.runUntilIdle();
  // Hiding the view turned the waiting save into an exit save, which runs without the model. The
  // outcome is settled once none is left for the record.
  ASSERT_TRUE(loop.runUntil([&] { return !drafts.failedDrafts()->hasExitSaves(record->id()); }));
  auto draft = drafts.failedDrafts()->draft(record->id(), Field::notes);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->text, "written while quitting");
  EXPECT_EQ(TemporaryRecordLibrary::readFile(record->notesFilePath()->fileSystemPath()), "Notes of Weekly");
}

// A summary save changes a file and then a flag in the store. When the second step fails, the
// first has to be undone, or the blank file would contradict a flag that still says there is a
// summary.
TEST_F(RecordDetailModelTest, AFailedSummaryMetadataSavePutsFileAndFlagBack) {
  auto record = makeRecord("Weekly");
  TemporaryRecordLibrary::writeFile(record->summaryFilePath()->fileSystemPath(), "former summary");
  auto model = show(record);
  ASSERT_TRUE(record->hasSummary());
  modelSaveFails = true;
  // Blank text is chosen because it should clear the flag, so a flag that is still set afterwards
  // shows the rollback.
  model->setSummaryText("  \n");
  settle();
  ASSERT_TRUE(loop.runUntil([&] { return !model->hasPendingSummarySave(); }));
  EXPECT_EQ(TemporaryRecordLibrary::readFile(record->summaryFilePath()->fileSystemPath()), "former summary");
  EXPECT_TRUE(record->hasSummary());
  auto draft = drafts.failedDrafts()->draft(record->id(), Field::summary);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->text, "  \n");
  // The rollback must leave no backup file behind in the record's directory.
  for (const auto& name : directoryEntries(TemporaryRecordLibrary::recordDirectory(*record))) {
    EXPECT_EQ(name.find(".backup"), std::string::npos) << name;
  }

  // The retry writes the blank summary and clears the flag.
  modelSaveFails = false;
  model->retrySummarySave();
  ASSERT_TRUE(loop.runUntil([&] { return !model->hasPendingSummarySave(); }));
  EXPECT_EQ(TemporaryRecordLibrary::readFile(record->summaryFilePath()->fileSystemPath()), "  \n");
  EXPECT_FALSE(record->hasSummary());
  EXPECT_FALSE(drafts.failedDrafts()->draft(record->id(), Field::summary));
}

// While typing, a blank title is merely a stage on the way to another one, so even 2 s do not save
// it. A commit is final and puts the default title in its place.
TEST_F(RecordDetailModelTest, ABlankTitleSavesNothingWhileTypingAndTheDefaultTitleOnCommit) {
  auto record = makeRecord("Weekly");
  auto model = show(record);
  model->titleDraftDidChange("   ");
  settle(2s);
  EXPECT_EQ(record->title(), "Weekly");
  model->commitTitleDraft();
  ASSERT_TRUE(loop.runUntil([&] { return !model->hasPendingTitleSave(); }));
  const std::string expected = AppStrings(AppLanguage::en).text(StringKey::newRecordTitle);
  EXPECT_EQ(record->title(), expected);
  EXPECT_EQ(model->titleDraft(), expected);
  // The default title does not count as typed by the user.
  EXPECT_FALSE(model->hasManualTitleDraft());
}

// The cancel comes 500 ms after typing, while the title's delay is still running. A further 2 s
// then show that the delayed rename is gone and not just late.
TEST_F(RecordDetailModelTest, ACancelledTitleEditNeverRenamesAndAFailedTitleIsRetriedEvenWhenUnchanged) {
  auto record = makeRecord("Weekly");
  auto model = show(record);
  const int syncsAfterLoad = syncs;
  model->titleDraftDidChange("Typed");
  settle(500ms);
  // Takes the title that the field should go back to.
  model->cancelTitleEditing("Weekly");
  settle(2s);
  ASSERT_TRUE(loop.runUntil([&] { return !model->hasPendingTitleSave(); }));
  EXPECT_EQ(record->title(), "Weekly");
  EXPECT_EQ(syncs, syncsAfterLoad);  // every successful rename asks for a sync

  // The stored title with a failed title draft still goes to the coordinator,
  // and its success removes the draft.
  drafts.failedDrafts()->setDraft(
      record->id(), Field::title,
      {"Weekly", RecordFailedDrafts::FailureDetail::recordDirectory(RecordDirectoryFailureReason::save), std::nullopt});
  model->commitTitleDraft();
  ASSERT_TRUE(loop.runUntil([&] { return !model->hasPendingTitleSave(); }));
  // Exactly one more sync: the rename went through although the title stayed "Weekly". Skipping it
  // as unchanged would have left the failed draft in place.
  EXPECT_EQ(syncs, syncsAfterLoad + 1);
  EXPECT_FALSE(drafts.failedDrafts()->draft(record->id(), Field::title));
}

// Walks one record through a waiting save, a missing file and a closed gate. In each case quit()
// may answer true only when the text is on disk.
TEST_F(RecordDetailModelTest, AQuitWritesWaitingSavesAndNeverPassesOverAFailure) {
  using Field = RecordFailedDrafts::Field;
  auto record = makeRecord("Weekly");
  // Remembered as a string so that the path, which is taken away below, can be given back for the
  // retry.
  const std::optional<std::string> notesPath = fileSystemPathOf(record->notesFilePath());
  auto model = show(record);
  model->setNotesText("typed before quitting");
  // The clock stands still, so the save remains in its delay and the text counts as unsaved.
  loop.runUntilIdle();
  ASSERT_TRUE(drafts.hasUnsavedDetailChanges());
  ASSERT_EQ(drafts.unsavedEdits().size(), 1u);
  EXPECT_EQ(drafts.unsavedEdits()[0].text, "typed before quitting");
  EXPECT_EQ(drafts.unsavedEdits()[0].recordTitle, "Weekly");
  EXPECT_TRUE(quit());
  EXPECT_EQ(TemporaryRecordLibrary::readFile(record->notesFilePath()->fileSystemPath()), "typed before quitting");
  EXPECT_FALSE(drafts.hasUnsavedDetailChanges());
  EXPECT_TRUE(drafts.unsavedEdits().empty());

  // From here on the notes have nowhere to go, which makes the next save fail.
  record->setNotesFilePath(std::nullopt);
  model->setNotesText("cannot be written");
  EXPECT_FALSE(quit());
  EXPECT_TRUE(drafts.failedDrafts()->draft(record->id(), Field::notes));
  // However often the user asks, a failed text is never passed over.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_TRUE(drafts.hasUnsavedDetailChanges());
    EXPECT_FALSE(quit());
  }
  // Repeated attempts neither drop the failed text nor list it twice.
  ASSERT_EQ(drafts.unsavedEdits().size(), 1u);
  EXPECT_EQ(drafts.unsavedEdits()[0].field, Field::notes);
  EXPECT_EQ(drafts.unsavedEdits()[0].text, "cannot be written");
  // Trying again once the file can be written saves the failed text.
  record->setNotesFilePath(optionalFileURL(notesPath));
  EXPECT_TRUE(quit());
  EXPECT_EQ(TemporaryRecordLibrary::readFile(*notesPath), "cannot be written");
  EXPECT_FALSE(drafts.failedDrafts()->draft(record->id(), Field::notes));
  EXPECT_FALSE(drafts.hasUnsavedDetailChanges());

  // A gate that refuses the quit's save is a failure too, not a cancellation.
  operationsAllowed = false;
  model->setNotesText("refused by the gate");
  EXPECT_FALSE(quit());
  auto refused = drafts.failedDrafts()->draft(record->id(), Field::notes);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, "refused by the gate");
  operationsAllowed = true;
  // With the gate open again, the same quit writes the failed text, without any new typing.
  EXPECT_TRUE(quit());
  EXPECT_EQ(TemporaryRecordLibrary::readFile(*notesPath), "refused by the gate");
}

}  // namespace
}  // namespace korvello
