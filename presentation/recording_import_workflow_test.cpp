/*
 * Runs the real workflow against doubles of the import, the chooser and the window, and checks
 * what reaches them. Each test sets the import's answers first, starts the workflow, then turns
 * the fixture's loop until the workflow's or the window's state shows that a step is over, and
 * only then compares the recorded calls. The import double holds at most one reservation, given up
 * by a successful import or by a cancel.
 */
#include "presentation/recording_import_workflow.h"

#include <gtest/gtest.h>

#include <exception>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "services/recording_import/recording_import_controller.h"

namespace korvello {
namespace {

// An import that answers at once: the inspection it is given, then the
// record or the failure it is given. It records the steps asked of it.
class ScriptedImports final : public RecordingImporting {
public:
  Phase phase() const override { return phase_; }
  ObserverRegistration observePhase(std::function<void()> observer) override {
    return observers_.add(std::move(observer));
  }
  // Both arguments are ignored and a new random identifier replaces the current one, so a
  // reservation handed out earlier stops being current.
  RecordingImportReservation reserve(bool, CloseChooser) override {
    current_ = RecordingImportReservation{Uuid::random()};
    setPhase(Phase::choosingFile);
    return *current_;
  }
  bool isCurrent(const RecordingImportReservation& reservation) const override { return current_ == reservation; }
  // The phase moves to the track choice for a file with one track too; whether to ask the user is
  // left to the workflow.
  Task<MediaFileInspection> inspectFile(FileURL url, RecordingImportReservation) override {
    inspected.push_back(url);
    setPhase(Phase::choosingTracks);
    co_return inspection;
  }
  Task<RecordingImportResult> importFile(std::unordered_set<MediaAudioTrackID> trackIDs, RecordLanguage,
                                         RecordingImportReservation) override {
    // Recorded before the failure is thrown, so a test of a failed import still sees which tracks
    // were asked for.
    imported.push_back(std::move(trackIDs));
    // A throw here skips the reset below: the reservation stays current and the phase unchanged,
    // so ending the attempt takes a cancel().
    if (failure) std::rethrow_exception(failure);
    current_.reset();
    setPhase(Phase::idle);
    co_return RecordingImportResult{recordID, unreadableDuration};
  }
  // Ends whatever attempt is held, without looking at the reservation passed in; the count lets a
  // test tell a cancelled attempt from one that finished.
  Task<void> cancel(std::optional<RecordingImportReservation>) override {
    ++cancels;
    current_.reset();
    setPhase(Phase::idle);
    co_return;
  }
  std::vector<InterruptedRecordingImport> interruptedImports() const override { return interrupted; }
  // The one place where the double drops an entry, so a shorter list shows that the workflow asked
  // for it.
  void forgetInterruptedImport(const Uuid& attemptID) override {
    std::erase_if(interrupted, [&](const InterruptedRecordingImport& import) { return import.attemptID == attemptID; });
  }

  MediaFileInspection inspection;
  std::exception_ptr failure;
  Uuid recordID = Uuid::random();
  double unreadableDuration = 0;
  std::vector<InterruptedRecordingImport> interrupted;
  std::vector<FileURL> inspected;
  std::vector<std::unordered_set<MediaAudioTrackID>> imported;
  int cancels = 0;

private:
  void setPhase(Phase phase) {
    // Stored before the observers run, so one that reads phase() gets the new value.
    phase_ = phase;
    observers_.notify();
  }
  Phase phase_ = Phase::idle;
  std::optional<RecordingImportReservation> current_;
  ObserverList<> observers_;
};

class ChosenFile final : public RecordingImportFileChooser {
public:
  Task<std::optional<std::string>> chooseFile(AppStrings) override {
    ++shown;
    co_return std::string("/media/talk.mov");
  }
  int shown = 0;
  Task<void> cancelAndWait() override { co_return; }
};

class RecordingWindow final : public RecordingImportHost {
public:
  bool isNewRecordingDisabled() const override { return false; }
  bool allowsNewWork() const override { return true; }
  RecordLanguage importLanguage() const override { return RecordLanguage::detect(); }
  AppStrings strings() const override { return AppStrings(AppLanguage::en); }
  void setError(std::optional<RecordingImportFailure> e) override { error = e; }
  void setSheetPresented(bool presented) override { sheetPresented.push_back(presented); }
  void selectImportedRecord(const Uuid& recordID) override { selected = recordID; }
  void setUnreadableNote(std::optional<double> seconds) override { unreadableNote = seconds; }
  void changed() override {}

  std::optional<RecordingImportFailure> error;
  std::vector<bool> sheetPresented;
  std::optional<Uuid> selected;
  std::optional<double> unreadableNote;
};

// Identifiers and ordinals count from 1, so a count of 2 gives tracks 1 and 2; the tests name
// tracks by these numbers.
MediaFileInspection inspectionWithTracks(std::int64_t count) {
  MediaFileInspection inspection;
  inspection.sourceURL = FileURL::file("/media/talk.mov");
  inspection.duration = 60;
  for (std::int64_t i = 0; i < count; ++i) {
    MediaAudioTrack track;
    track.id = {i + 1};
    track.uiOrdinal = i + 1;
    inspection.audioTracks.push_back(std::move(track));
  }
  return inspection;
}

// The workflow is given the window by reference, so it is declared last: made after the parts it
// uses and released before them. The loop comes first and outlives them all.
struct WorkflowFixture {
  TestMainLoop loop;
  std::shared_ptr<ScriptedImports> imports = std::make_shared<ScriptedImports>();
  RecordingWindow window;
  std::shared_ptr<ChosenFile> chooser = std::make_shared<ChosenFile>();
  std::shared_ptr<RecordingImportWorkflow> workflow =
      std::make_shared<RecordingImportWorkflow>(imports, chooser, window);
  // Runs before the members go, while the window still exists: a task may keep the workflow alive
  // beyond this pointer, and after detach() it no longer reaches the window.
  ~WorkflowFixture() { workflow->detach(); }
};

TEST(RecordingImportWorkflowTest, ASingleTrackFileIsImportedAtOnceAndItsRecordSelected) {
  WorkflowFixture f;
  f.imports->inspection = inspectionWithTracks(1);
  f.workflow->startRecordingImport();
  ASSERT_TRUE(f.loop.runUntil([&] { return !f.workflow->ownedReservation().has_value(); }));
  ASSERT_EQ(f.imports->inspected, std::vector<FileURL>{FileURL::file("/media/talk.mov")});
  ASSERT_EQ(f.imports->imported.size(), 1u) << "no track choice is asked for";
  EXPECT_EQ(f.imports->imported.front(), (std::unordered_set<MediaAudioTrackID>{{1}}));
  EXPECT_EQ(f.window.selected, f.imports->recordID);
  EXPECT_EQ(f.window.sheetPresented.back(), false) << "the sheet goes with the attempt";
  EXPECT_EQ(f.window.error, std::nullopt);
  EXPECT_EQ(f.window.unreadableNote, std::nullopt) << "a whole file is imported without a note";
  EXPECT_EQ(f.imports->cancels, 0);
}

// A damaged file's import succeeds, and the window notes what it left out.
TEST(RecordingImportWorkflowTest, AnImportThatLeftSecondsOutIsNotedWithItsRecord) {
  WorkflowFixture f;
  f.imports->inspection = inspectionWithTracks(1);
  f.imports->unreadableDuration = 1.4;
  f.workflow->startRecordingImport();
  ASSERT_TRUE(f.loop.runUntil([&] { return !f.workflow->ownedReservation().has_value(); }));
  EXPECT_EQ(f.window.selected, f.imports->recordID);
  EXPECT_EQ(f.window.unreadableNote, 1.4);
  EXPECT_EQ(f.window.error, std::nullopt);
}

// The notice of imports an earlier run left unfinished: the oldest first;
// Import Again imports its file without the chooser, Dismiss only forgets.
TEST(RecordingImportWorkflowTest, AnImportCutShortIsImportedAgainOrDismissed) {
  WorkflowFixture f;
  f.imports->inspection = inspectionWithTracks(1);
  const InterruptedRecordingImport first{Uuid::random(), "/media/Team call.mp4"};
  const InterruptedRecordingImport second{Uuid::random(), "/media/other.wav"};
  f.imports->interrupted = {first, second};
  EXPECT_EQ(f.workflow->interruptedImport(), first);

  f.workflow->importInterruptedAgain();
  ASSERT_TRUE(f.loop.runUntil([&] { return f.window.selected.has_value(); }));
  EXPECT_EQ(f.imports->inspected, std::vector<FileURL>{FileURL::file("/media/Team call.mp4")});
  EXPECT_EQ(f.chooser->shown, 0);
  // The import double keeps the first entry until it is told to forget it, so seeing the second
  // here means the answered notice was cleared.
  EXPECT_EQ(f.workflow->interruptedImport(), second);

  f.workflow->dismissInterruptedImport();
  // Gives an import started by mistake the chance to run, which would raise the count of inspected
  // files to 2.
  f.loop.runUntilIdle();
  EXPECT_EQ(f.workflow->interruptedImport(), std::nullopt);
  EXPECT_EQ(f.imports->inspected.size(), 1u) << "a dismissed file is not imported";
}

TEST(RecordingImportWorkflowTest, AFailedImportOfTheTickedTrackCancelsTheAttemptAndShowsItsReason) {
  WorkflowFixture f;
  f.imports->inspection = inspectionWithTracks(2);
  // Thrown by importFile() only, so the inspection still succeeds and the test reaches the track
  // choice.
  f.imports->failure = std::make_exception_ptr(
      RecordingImportControllerError(RecordingImportControllerError::Case::persistenceFailed));
  f.workflow->startRecordingImport();
  ASSERT_TRUE(f.loop.runUntil([&] { return f.workflow->inspection().has_value(); }));
  EXPECT_EQ(f.workflow->selectedTrackIDs(), (std::unordered_set<MediaAudioTrackID>{{1}, {2}}))
      << "every audio track starts ticked";
  f.workflow->setTrackSelected({1}, false);
  f.workflow->setTrackSelected({2}, false);
  // Confirming an empty choice must leave the attempt open, since the test goes on with it by
  // ticking track 2 and confirming again.
  f.workflow->importSelectedTracks();
  f.loop.runUntilIdle();
  EXPECT_TRUE(f.imports->imported.empty()) << "nothing is imported with every track unticked";
  f.workflow->setTrackSelected({2}, true);
  f.workflow->importSelectedTracks();
  ASSERT_TRUE(f.loop.runUntil([&] { return !f.workflow->ownedReservation().has_value(); }));
  // One entry, holding track 2 alone: the confirm with nothing ticked added none, and the failed
  // import was tried once.
  EXPECT_EQ(f.imports->imported, (std::vector<std::unordered_set<MediaAudioTrackID>>{{{2}}}));
  EXPECT_EQ(f.window.error, RecordingImportFailureReason::persistence);
  EXPECT_EQ(f.imports->cancels, 1);
  EXPECT_EQ(f.window.selected, std::nullopt);
  EXPECT_FALSE(f.workflow->inspection().has_value());
  EXPECT_EQ(f.window.sheetPresented.back(), false);
}

}  // namespace
}  // namespace korvello
