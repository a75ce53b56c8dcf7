/*
 * Drives a `ContentViewState` built over fake services and checks what its parts answer after each
 * command. Inputs are changed either through the state's own commands or directly in the fakes,
 * and the derived values are then read back. An observer counts the notifications, which shows
 * whether a command announced a change. Reports and deletions leaving the window are checked as
 * mock calls, and the feedback test alone runs a main loop, because sending a form is
 * asynchronous.
 */
#include "presentation/content_view_state.h"

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/testing/main_loop_run.h"
#include "presentation/testing/fake_environment.h"

namespace korvello {
namespace {

using ::testing::_;

// The member order matters. `fakes` comes before `state`, whose environment refers to it, so the
// services outlive the state. `observer` comes last and is destroyed first, which ends the
// registration while `state` and `changes` still exist.
class ContentViewStateTest : public ::testing::Test {
protected:
  ContentViewStateTest() {
    observer = state.addObserver([this] { ++changes; });
  }
  FakeContentEnvironment fakes;
  ContentViewState state{fakes.environment()};
  int changes = 0;
  ObserverRegistration observer;
};

// Returns an equal value on each call, so a test can pass one result to `openSettings` and compare
// the stored configuration with another.
ModelResourceConfiguration someConfiguration() {
  return ModelResourceConfiguration(FullAudioTranscriptionEngineID::whisperCppSondrel, WhisperModel{}, LomarindModel{});
}

TEST_F(ContentViewStateTest, NewWindowStartsEmptyWithHistoryShown) {
  EXPECT_TRUE(state.selection().isHistoryVisible());
  EXPECT_EQ(state.selection().current(), std::nullopt);
  EXPECT_EQ(state.settings().settingsSection(), std::nullopt);
  EXPECT_TRUE(state.settings().isWorkspaceVisible());
  EXPECT_EQ(state.recording().activeRecording(), std::nullopt);
  EXPECT_TRUE(state.library().pendingRecordDeletion().empty());
  EXPECT_TRUE(state.library().deletingRecordIDs().empty());
  EXPECT_EQ(state.feedback().feedbackForm(), nullptr);
  EXPECT_EQ(state.library().deletingFolder(), nullptr);
  EXPECT_FALSE(state.library().recordFolderNameRequest());
  EXPECT_FALSE(state.library().isRecordFolderNameSheetPresented());
  EXPECT_FALSE(state.library().recordFolderError());
  EXPECT_FALSE(state.library().pendingRecordFolderError());
  EXPECT_FALSE(state.library().recordDeletionError());
  EXPECT_FALSE(state.imports().isRecordingImportSheetPresented());
  EXPECT_FALSE(state.imports().recordingImportError());
  // A destination compares by the identifier's value: the same UUID, written as text and parsed
  // again, gives an equal destination.
  Uuid id = Uuid::random();
  EXPECT_EQ(SidebarDestination{id}, SidebarDestination{*Uuid::parse(id.uuidString())});
  EXPECT_NE((ActiveRecordingState{RecordingPauseReason::manual}),
            (ActiveRecordingState{RecordingPauseReason::noActiveInputs}));
}

// A detail replaced by the selection drops its binding's observer while the
// window notifies: that observer's owner is gone, so it must not be called,
// whichever change the window announces.
TEST_F(ContentViewStateTest, AnObserverRemovedDuringANotificationIsNotCalledInIt) {
  int removedCalls = 0;
  ObserverRegistration removed;
  // The remover is registered ahead of the observer it resets, so the reset happens while the
  // notification is under way and before the second observer's turn. `removed` is declared first
  // because the lambda captures it by reference.
  ObserverRegistration remover = state.addObserver([&] { removed.reset(); });
  removed = state.addObserver([&] { ++removedCalls; });
  state.selection().setCurrent(SidebarDestination{Uuid::random()});
  EXPECT_EQ(removedCalls, 0);
  EXPECT_GT(changes, 0) << "the others are told";

  // The remover is still registered, so the new observer is reset in the same way. This time the
  // change comes from the settings part instead of the selection, and the count must stay at 0.
  removed = state.addObserver([&] { ++removedCalls; });
  state.settings().openSettings(SettingsSection::about);
  EXPECT_EQ(removedCalls, 0);
}

TEST_F(ContentViewStateTest, InterfaceLanguageLocaleAndDirection) {
  struct Case {
    const char* stored;
    const char* locale;
    bool rightToLeft;
  };
  // Covers values that resolve to another tag as well as those kept as they are: "auto", an empty
  // value and the unknown "xx" give "en", "no" gives "nb", and "zh-CN" and "zh-TW" become the
  // script tags "zh-Hans" and "zh-Hant". Only "ar", "fa" and "he" are expected to read right to
  // left.
  const Case cases[] = {
      {"auto", "en", false}, {"", "en", false},         {"xx", "en", false},       {"de", "de", false},
      {"no", "nb", false},   {"zh-CN", "zh-Hans", false}, {"zh-TW", "zh-Hant", false}, {"pt-BR", "pt-BR", false},
      {"es-419", "es-419", false}, {"ar", "ar", true},   {"fa", "fa", true},        {"he", "he", true},
      {"hi", "hi", false},
  };
  for (const Case& c : cases) {
    // The setting is written straight to the defaults and no refresh follows, so the locale and
    // direction must follow the stored value on the next read.
    fakes.defaults.set("appLanguage", c.stored);
    EXPECT_EQ(state.settings().interfaceLocaleIdentifier(), c.locale) << c.stored;
    EXPECT_EQ(state.settings().isRightToLeft(), c.rightToLeft) << c.stored;
  }
}

TEST_F(ContentViewStateTest, PreferredLanguagesAreReadAgainOnlyWhenAsked) {
  // The regional tag "fr-FR" must resolve to `fr`, but only after the refresh; until then the
  // language read earlier stays in force.
  fakes.preferredLanguageTags = {"fr-FR"};
  EXPECT_EQ(state.settings().interfaceLanguage(), AppLanguage::en) << "not before the next activation";
  state.settings().refreshAutomaticLanguage();
  EXPECT_EQ(state.settings().interfaceLanguage(), AppLanguage::fr);
  EXPECT_EQ(changes, 1);
  state.settings().refreshAutomaticLanguage();
  EXPECT_EQ(changes, 1) << "an equal result changes nothing";
  // The system preference moves to "ja" at the same time, so `de` can only come from the stored
  // choice, not from the refresh or from the earlier `fr`.
  fakes.defaults.set("appLanguage", "de");
  fakes.preferredLanguageTags = {"ja"};
  state.settings().refreshAutomaticLanguage();
  EXPECT_EQ(state.settings().interfaceLanguage(), AppLanguage::de) << "a chosen language wins";
}

TEST_F(ContentViewStateTest, SettingsScreenAndItsModelConfiguration) {
  FakeWindowKeyboardFocus focus;
  state.setKeyboardFocus(&focus);
  // With no section open the binding still answers `recording`, although `settingsSection()` is
  // empty in a new window. Code that asks whether settings are shown must therefore not use the
  // binding.
  EXPECT_EQ(state.settings().settingsSectionBinding(), SettingsSection::recording);
  state.settings().openSettings(SettingsSection::recording, someConfiguration());
  EXPECT_FALSE(state.settings().isWorkspaceVisible());
  EXPECT_EQ(state.settings().settingsModelConfiguration(), someConfiguration());
  state.settings().setSettingsSectionBinding(SettingsSection::appearance);
  EXPECT_EQ(state.settings().settingsSection(), SettingsSection::appearance);
  EXPECT_EQ(state.settings().settingsModelConfiguration(), std::nullopt) << "another section forgets the configuration";

  state.settings().openSettings(SettingsSection::recording, someConfiguration());
  state.settings().closeSettings();
  EXPECT_EQ(state.settings().settingsSection(), std::nullopt);
  EXPECT_EQ(state.settings().settingsModelConfiguration(), std::nullopt);
  // Opened without a configuration, so none may be left over from the earlier openings.
  state.settings().openSettings(SettingsSection::about);
  EXPECT_EQ(state.settings().settingsModelConfiguration(), std::nullopt);
  // Five commands have run since the focus was attached: three openings, one change through the
  // binding and one close. The expected count is four, so the commands do not each drop the focus
  // exactly once.
  EXPECT_EQ(focus.keyboardFocusDrops, 4);
  // Null puts the no-op focus in place of this one, so the close that follows no longer reaches
  // `focus` and the count stays at 4.
  state.setKeyboardFocus(nullptr);
  state.settings().closeSettings();
  EXPECT_EQ(focus.keyboardFocusDrops, 4) << "a view that went is not told";
}

TEST_F(ContentViewStateTest, FeedbackSheetLockCloseAndFocusReturn) {
  TestMainLoop loop;
  FakeWindowKeyboardFocus focus;
  state.setKeyboardFocus(&focus);
  state.feedback().openFeedbackForm();
  auto first = state.feedback().feedbackForm();
  state.feedback().openFeedbackForm();
  ASSERT_NE(state.feedback().feedbackForm(), nullptr);
  EXPECT_NE(state.feedback().feedbackForm(), first) << "a second form replaces the first";

  // Held first in reading the screenshots, then in the send.
  auto form = state.feedback().feedbackForm();
  form->updateDescription("It froze");
  korvello::testing::FakeFeedbackFormSteps& steps = fakes.feedbackSteps;
  // Each held step waits on a fake clock. The loop below runs until the send is waiting there,
  // checks the phase and the dismissal lock, then advances the clock by one second to let the send
  // go on to its next step.
  steps.holdSteps = true;
  spawn(TaskPriority::medium, MainActor::executor(), [form] { return form->send(); });
  for (auto busy : {FeedbackFormPhase::Kind::preparing, FeedbackFormPhase::Kind::sending}) {
    ASSERT_TRUE(loop.runUntil([&] { return steps.held.sleeperCount() > 0; }));
    ASSERT_EQ(form->phase().kind, busy);
    EXPECT_TRUE(state.feedback().isFeedbackSheetDismissLocked());
    // A refused dismissal returns false and must leave the form in place, so both the answer and
    // the form are checked in each busy phase.
    EXPECT_FALSE(state.feedback().requestFeedbackSheetDismissal());
    EXPECT_NE(state.feedback().feedbackForm(), nullptr);
    steps.held.advance(std::chrono::seconds(1));
  }
  // Holding ends here so that the later sends run through without the clock being advanced.
  steps.holdSteps = false;
  state.feedback().closeFeedbackForm();
  EXPECT_EQ(state.feedback().feedbackForm(), nullptr) << "its own close always works";
  EXPECT_EQ(focus.feedbackButtonFocuses, 1);
  // Lets the first send finish before the outcomes are set below, so that it cannot take one of
  // them.
  loop.runUntilIdle();

  // Editing, failed and sent forms may be dismissed.
  steps.sendOutcomes = {nullptr, korvello::testing::FakeFeedbackFormSteps::failure(FeedbackFailure::generic())};
  for (auto phase : {FeedbackFormPhase::Kind::editing, FeedbackFormPhase::Kind::sent, FeedbackFormPhase::Kind::failed}) {
    state.feedback().openFeedbackForm();
    auto shown = state.feedback().feedbackForm();
    if (phase != FeedbackFormPhase::Kind::editing) {
      shown->updateDescription("It froze");
      ::korvello::testing::runOnTestMainLoop(loop, [shown] { return shown->send(); });
    }
    ASSERT_EQ(shown->phase().kind, phase);
    EXPECT_TRUE(state.feedback().requestFeedbackSheetDismissal());
  }
  // One return of focus from the direct close above and one from each of the three dismissals make
  // 4. Replacing the first form with a second added none.
  EXPECT_EQ(focus.feedbackButtonFocuses, 4);

  state.settings().openSettings(SettingsSection::about);
  state.feedback().openFeedbackForm();
  state.feedback().closeFeedbackForm();
  EXPECT_EQ(focus.feedbackButtonFocuses, 4) << "with settings shown focus stays";
}

TEST_F(ContentViewStateTest, DeleteConfirmationQuotesTitlesAndTakesTheList) {
  std::vector<PendingRecordDeletion> pending{{Uuid::random(), "Plan", std::nullopt},
                                             {Uuid::random(), "Retro", Uuid::random()}};
  // The two entries differ in their optional third field, which leaves no trace in the message: it
  // quotes the titles in list order and joins them with a comma.
  state.library().setPendingRecordDeletion(pending);
  EXPECT_EQ(state.library().deleteConfirmationMessage(),
            "\u201CPlan\u201D, \u201CRetro\u201D will be moved to the Trash.");
  state.library().cancelRecordDeletion();
  EXPECT_TRUE(state.library().pendingRecordDeletion().empty());

  state.library().setPendingRecordDeletion(pending);
  // The check runs inside the deletion call, because only there can the order be seen: the pending
  // list must already be empty when the port receives its own copy of the two records.
  EXPECT_CALL(fakes.recordDeletion, deletePendingRecords(pending)).WillOnce([&](auto) {
    EXPECT_TRUE(state.library().pendingRecordDeletion().empty()) << "the alert's state is emptied first";
  });
  state.library().confirmRecordDeletion();
}

TEST_F(ContentViewStateTest, RecordingNoticeAndTrailingGroup) {
  Uuid r = Uuid::random(), other = Uuid::random();
  // Both identifiers must be in the store, since the notice and the toolbar group depend on
  // whether the recorded and the selected record are present.
  fakes.records.ids = {r, other};
  state.recording().setActiveRecording(ActiveRecording{r, {}});
  EXPECT_TRUE(state.recording().recordingTitlebarNotice()) << "nothing selected";
  EXPECT_TRUE(state.showsTrailingToolbarGroup());

  state.selection().setCurrent(SidebarDestination{r});
  EXPECT_FALSE(state.recording().recordingTitlebarNotice());
  EXPECT_FALSE(state.showsTrailingToolbarGroup());
  state.settings().openSettings(SettingsSection::recording);
  EXPECT_TRUE(state.recording().recordingTitlebarNotice()) << "the settings screen shows it";
  EXPECT_FALSE(state.showsTrailingToolbarGroup()) << "no trailing group over settings";
  state.settings().closeSettings();

  state.selection().setCurrent(SidebarDestination{other});
  EXPECT_TRUE(state.recording().recordingTitlebarNotice());
  EXPECT_FALSE(state.showsTrailingToolbarGroup()) << "a present record is selected";

  // The active recording is still `r`, but the store now holds only `other`. The notice goes
  // although no command ran on the state, so it is worked out from the store at each read.
  fakes.records.ids = {other};
  EXPECT_FALSE(state.recording().recordingTitlebarNotice()) << "the recorded record left the store";

  state.selection().setCurrent(std::nullopt);
  state.recording().setActiveRecording(std::nullopt);
  // With no recording and no selection the group is hidden, which shows that no update is ready in
  // the fakes; battery power alone then brings it back.
  EXPECT_FALSE(state.showsTrailingToolbarGroup());
  fakes.settings->setIsOnBatteryPower(true);
  EXPECT_TRUE(state.showsTrailingToolbarGroup());
}

TEST_F(ContentViewStateTest, ErrorPresentationsReportDiagnosticsOnChange) {
  using Case = RecordFolderErrorPresentation::Case;
  const FeedbackIssue folder{FeedbackStage::folder, FeedbackCause::storageFailed};
  const FeedbackIssue deletion{FeedbackStage::deletion, FeedbackCause::storageFailed};
  {
    ::testing::InSequence order;
    // Each call is expected exactly once and in this order, so an extra or misplaced report fails
    // the test. The nine setter calls below may produce only these four: the folder issue, an
    // empty value, and the deletion issue twice.
    EXPECT_CALL(fakes.feedbackRecording, record(std::optional(folder)));
    EXPECT_CALL(fakes.feedbackRecording, record(std::optional<FeedbackIssue>()));
    EXPECT_CALL(fakes.feedbackRecording, record(std::optional(deletion)));
    EXPECT_CALL(fakes.feedbackRecording, record(std::optional(deletion)));
  }
  state.library().setRecordFolderError(RecordFolderErrorPresentation{Case::invalidName});
  state.library().setRecordFolderError(std::nullopt);
  state.library().setRecordFolderError(RecordFolderErrorPresentation{Case::movePartialFailure, true});
  state.library().setRecordFolderError(RecordFolderErrorPresentation{Case::moveRollbackFailure, false});
  EXPECT_EQ(state.library().recordFolderError()->errorCase, Case::moveRollbackFailure) << "same issue: no second event";
  state.library().setRecordFolderError(std::nullopt);

  using P = RecordDeletionErrorPresentation;
  state.library().setRecordDeletionError(P{P::BeforeCommit{true}});
  state.library().setRecordDeletionError(P{P::AfterCommit{}});
  EXPECT_TRUE(state.library().recordDeletionError()->isAfterCommit());
  // The one empty report expected comes before both deletion issues, so clearing the deletion
  // error here must not send another.
  state.library().setRecordDeletionError(std::nullopt);
  state.library().setRecordDeletionError(P{P::BeforeCommit{false}});
}

TEST_F(ContentViewStateTest, ActivationReconcilesThePluginOnceStartupLetsTheQueueRun) {
  fakes.jobQueueStartupSuspended = true;
  fakes.preferredLanguageTags = {"fr"};
  // The language must change even while the queue's start-up is suspended; only the reconciliation
  // waits.
  state.applicationBecameActive();
  EXPECT_EQ(state.settings().interfaceLanguage(), AppLanguage::fr);
  EXPECT_EQ(fakes.codexReconciliations, 0);
  fakes.jobQueueStartupSuspended = false;
  state.applicationBecameActive();
  state.applicationBecameActive();
  // Each activation after the suspension reconciles again, so two activations give 2. "Once" in
  // the test's name means "as soon as", not "a single time".
  EXPECT_EQ(fakes.codexReconciliations, 2);

  // Declared before `bare`, which keeps a reference to it, so that it outlives that state. The
  // other ports are the shared fakes, and a reconciliation reaching them by mistake would raise
  // the count above 2.
  NoPluginActivation noPlugin;
  ContentViewPorts ports{.preferredLanguages = fakes,
                         .activation = noPlugin,
                         .updateChecks = fakes,
                         .titleCompletions = fakes,
                         .titleDrafts = fakes,
                         .recordingDurations = fakes,
                         .renaming = fakes,
                         .firstScreenRecording = fakes,
                         .recording = fakes.recordingServices,
                         .librarySettlement = fakes.librarySettlement,
                         .readyWork = fakes.readyWork,
                         .summaries = fakes.summaryHandOff};
  ContentViewEnvironment withoutPlugin{ports, fakes.bareServices()};
  ContentViewState bare(std::move(withoutPlugin));
  fakes.preferredLanguageTags = {"de"};
  bare.applicationBecameActive();
  EXPECT_EQ(bare.settings().interfaceLanguage(), AppLanguage::de);
  EXPECT_EQ(fakes.codexReconciliations, 2);
}

TEST_F(ContentViewStateTest, RememberedTabFollowsSelectionAndRecordingEnd) {
  Uuid r = Uuid::random(), other = Uuid::random();
  state.selection().setCurrent(SidebarDestination{r});
  // The recording that starts and ends here belongs to `other` while `r` is selected, so its end
  // must not choose a tab for `r`.
  state.recording().setActiveRecording(ActiveRecording{other, {}});
  state.recording().setActiveRecording(std::nullopt);
  EXPECT_EQ(state.selection().detailTabSelection(), std::nullopt) << "another record's recording ended";

  state.recording().setActiveRecording(ActiveRecording{r, {}});
  state.recording().setActiveRecording(ActiveRecording{r, {RecordingPauseReason::manual}});
  EXPECT_EQ(state.selection().detailTabSelection(), std::nullopt) << "a pause is no end";
  // Replacing `r` directly with `other` counts as the end of `r`, with no empty state in between.
  // As `r` is selected, its transcript tab is remembered.
  state.recording().setActiveRecording(ActiveRecording{other, {}});
  EXPECT_EQ(state.selection().detailTabSelection(), (DetailTabSelection{r, RecordTab::transcript}));

  state.selection().setCurrent(SidebarDestination{r});
  EXPECT_TRUE(state.selection().detailTabSelection()) << "the same record keeps its tab";
  state.selection().setCurrent(SidebarDestination{other});
  EXPECT_EQ(state.selection().detailTabSelection(), std::nullopt);
  // The remembered tab carries its record's identifier. It is set by hand here so that clearing
  // the selection has something to forget, as selecting another record did above.
  state.selection().setDetailTabSelection(DetailTabSelection{other, RecordTab::summary});
  state.selection().setCurrent(std::nullopt);
  EXPECT_EQ(state.selection().detailTabSelection(), std::nullopt);
}

}  // namespace
}  // namespace korvello
