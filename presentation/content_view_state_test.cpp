#include "presentation/content_view_state.h"

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/testing/main_loop_run.h"
#include "presentation/testing/fake_environment.h"

namespace korvello {
namespace {

using ::testing::_;

class ContentViewStateTest : public ::testing::Test {
protected:
  ContentViewStateTest() {
    state.addObserver([this] { ++changes; });
  }
  FakeContentEnvironment fakes;
  ContentViewState state{fakes.environment()};
  int changes = 0;
};

ModelResourceConfiguration someConfiguration() {
  return ModelResourceConfiguration(FullAudioTranscriptionEngineID::whisperCppSondrel, WhisperModel{}, LomarindModel{});
}

TEST_F(ContentViewStateTest, NewWindowStartsEmptyWithHistoryShown) {
  EXPECT_TRUE(state.isHistoryVisible());
  EXPECT_EQ(state.selection(), std::nullopt);
  EXPECT_EQ(state.settingsSection(), std::nullopt);
  EXPECT_TRUE(state.isWorkspaceVisible());
  EXPECT_EQ(state.activeRecording(), std::nullopt);
  EXPECT_TRUE(state.pendingRecordDeletion().empty());
  EXPECT_TRUE(state.deletingRecordIDs().empty());
  EXPECT_EQ(state.feedbackForm(), nullptr);
  EXPECT_EQ(state.deletingFolder(), nullptr);
  EXPECT_FALSE(state.recordFolderNameRequest());
  EXPECT_FALSE(state.isRecordFolderNameSheetPresented());
  EXPECT_FALSE(state.recordFolderError());
  EXPECT_FALSE(state.pendingRecordFolderError());
  EXPECT_FALSE(state.recordDeletionError());
  EXPECT_FALSE(state.isRecordingImportSheetPresented());
  EXPECT_FALSE(state.recordingImportError());
  Uuid id = Uuid::random();
  EXPECT_EQ(SidebarDestination{id}, SidebarDestination{*Uuid::parse(id.uuidString())});
  EXPECT_NE((ActiveRecordingState{RecordingPauseReason::manual}),
            (ActiveRecordingState{RecordingPauseReason::noActiveInputs}));
}

TEST_F(ContentViewStateTest, InterfaceLanguageLocaleAndDirection) {
  struct Case {
    const char* stored;
    const char* locale;
    bool rightToLeft;
  };
  const Case cases[] = {
      {"auto", "en", false}, {"", "en", false},         {"xx", "en", false},       {"de", "de", false},
      {"no", "nb", false},   {"zh-CN", "zh-Hans", false}, {"zh-TW", "zh-Hant", false}, {"pt-BR", "pt-BR", false},
      {"es-419", "es-419", false}, {"ar", "ar", true},   {"fa", "fa", true},        {"he", "he", true},
      {"hi", "hi", false},
  };
  for (const Case& c : cases) {
    fakes.defaults.set("appLanguage", c.stored);
    EXPECT_EQ(state.interfaceLocaleIdentifier(), c.locale) << c.stored;
    EXPECT_EQ(state.isRightToLeft(), c.rightToLeft) << c.stored;
  }
}

TEST_F(ContentViewStateTest, PreferredLanguagesAreReadAgainOnlyWhenAsked) {
  fakes.preferredLanguageTags = {"fr-FR"};
  EXPECT_EQ(state.interfaceLanguage(), AppLanguage::en) << "not before the next activation";
  state.refreshAutomaticLanguage();
  EXPECT_EQ(state.interfaceLanguage(), AppLanguage::fr);
  EXPECT_EQ(changes, 1);
  state.refreshAutomaticLanguage();
  EXPECT_EQ(changes, 1) << "an equal result changes nothing";
  fakes.defaults.set("appLanguage", "de");
  fakes.preferredLanguageTags = {"ja"};
  state.refreshAutomaticLanguage();
  EXPECT_EQ(state.interfaceLanguage(), AppLanguage::de) << "a chosen language wins";
}

TEST_F(ContentViewStateTest, SettingsScreenAndItsModelConfiguration) {
  int focusDrops = 0;
  state.onDropKeyboardFocus = [&] { ++focusDrops; };
  EXPECT_EQ(state.settingsSectionBinding(), SettingsSection::recording);
  state.openSettings(SettingsSection::recording, someConfiguration());
  EXPECT_FALSE(state.isWorkspaceVisible());
  EXPECT_EQ(state.settingsModelConfiguration(), someConfiguration());
  state.setSettingsSectionBinding(SettingsSection::appearance);
  EXPECT_EQ(state.settingsSection(), SettingsSection::appearance);
  EXPECT_EQ(state.settingsModelConfiguration(), std::nullopt) << "another section forgets the configuration";

  state.openSettings(SettingsSection::recording, someConfiguration());
  state.closeSettings();
  EXPECT_EQ(state.settingsSection(), std::nullopt);
  EXPECT_EQ(state.settingsModelConfiguration(), std::nullopt);
  state.openSettings(SettingsSection::about);
  EXPECT_EQ(state.settingsModelConfiguration(), std::nullopt);
  EXPECT_EQ(focusDrops, 4);
}

TEST_F(ContentViewStateTest, FeedbackSheetLockCloseAndFocusReturn) {
  TestMainLoop loop;
  int focusReturns = 0;
  state.onFocusFeedbackButton = [&] { ++focusReturns; };
  state.openFeedbackForm();
  auto first = state.feedbackForm();
  state.openFeedbackForm();
  ASSERT_NE(state.feedbackForm(), nullptr);
  EXPECT_NE(state.feedbackForm(), first) << "a second form replaces the first";

  // Held first in reading the screenshots, then in the send.
  auto form = state.feedbackForm();
  form->updateDescription("It froze");
  korvello::testing::FakeFeedbackFormSteps& steps = fakes.feedbackSteps;
  steps.holdSteps = true;
  spawn(TaskPriority::medium, MainActor::executor(), [form] { return form->send(); });
  for (auto busy : {FeedbackFormPhase::Kind::preparing, FeedbackFormPhase::Kind::sending}) {
    ASSERT_TRUE(loop.runUntil([&] { return steps.held.sleeperCount() > 0; }));
    ASSERT_EQ(form->phase().kind, busy);
    EXPECT_TRUE(state.isFeedbackSheetDismissLocked());
    EXPECT_FALSE(state.requestFeedbackSheetDismissal());
    EXPECT_NE(state.feedbackForm(), nullptr);
    steps.held.advance(std::chrono::seconds(1));
  }
  steps.holdSteps = false;
  state.closeFeedbackForm();
  EXPECT_EQ(state.feedbackForm(), nullptr) << "its own close always works";
  EXPECT_EQ(focusReturns, 1);
  loop.runUntilIdle();

  // Editing, failed and sent forms may be dismissed.
  steps.sendOutcomes = {nullptr, korvello::testing::FakeFeedbackFormSteps::failure(FeedbackFailure::generic())};
  for (auto phase : {FeedbackFormPhase::Kind::editing, FeedbackFormPhase::Kind::sent, FeedbackFormPhase::Kind::failed}) {
    state.openFeedbackForm();
    auto shown = state.feedbackForm();
    if (phase != FeedbackFormPhase::Kind::editing) {
      shown->updateDescription("It froze");
      ::korvello::testing::runOnTestMainLoop(loop, [shown] { return shown->send(); });
    }
    ASSERT_EQ(shown->phase().kind, phase);
    EXPECT_TRUE(state.requestFeedbackSheetDismissal());
  }
  EXPECT_EQ(focusReturns, 4);

  state.openSettings(SettingsSection::about);
  state.openFeedbackForm();
  state.closeFeedbackForm();
  EXPECT_EQ(focusReturns, 4) << "with settings shown focus stays";
}

TEST_F(ContentViewStateTest, DeleteConfirmationQuotesTitlesAndTakesTheList) {
  std::vector<PendingRecordDeletion> pending{{Uuid::random(), "Plan", std::nullopt},
                                             {Uuid::random(), "Retro", Uuid::random()}};
  state.setPendingRecordDeletion(pending);
  EXPECT_EQ(state.deleteConfirmationMessage(),
            "\u201CPlan\u201D, \u201CRetro\u201D will be moved to the Trash.");
  state.cancelRecordDeletion();
  EXPECT_TRUE(state.pendingRecordDeletion().empty());

  state.setPendingRecordDeletion(pending);
  EXPECT_CALL(fakes.recordDeletion, deletePendingRecords(pending)).WillOnce([&](auto) {
    EXPECT_TRUE(state.pendingRecordDeletion().empty()) << "the alert's state is emptied first";
  });
  state.confirmRecordDeletion();
}

TEST_F(ContentViewStateTest, RecordingNoticeAndTrailingGroup) {
  Uuid r = Uuid::random(), other = Uuid::random();
  fakes.records.ids = {r, other};
  state.setActiveRecording(ActiveRecording{r, {}});
  EXPECT_TRUE(state.recordingTitlebarNotice()) << "nothing selected";
  EXPECT_TRUE(state.showsTrailingToolbarGroup());

  state.setSelection(SidebarDestination{r});
  EXPECT_FALSE(state.recordingTitlebarNotice());
  EXPECT_FALSE(state.showsTrailingToolbarGroup());
  state.openSettings(SettingsSection::recording);
  EXPECT_TRUE(state.recordingTitlebarNotice()) << "the settings screen shows it";
  EXPECT_FALSE(state.showsTrailingToolbarGroup()) << "no trailing group over settings";
  state.closeSettings();

  state.setSelection(SidebarDestination{other});
  EXPECT_TRUE(state.recordingTitlebarNotice());
  EXPECT_FALSE(state.showsTrailingToolbarGroup()) << "a present record is selected";

  fakes.records.ids = {other};
  EXPECT_FALSE(state.recordingTitlebarNotice()) << "the recorded record left the store";

  state.setSelection(std::nullopt);
  state.setActiveRecording(std::nullopt);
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
    EXPECT_CALL(fakes.feedbackRecording, record(std::optional(folder)));
    EXPECT_CALL(fakes.feedbackRecording, record(std::optional<FeedbackIssue>()));
    EXPECT_CALL(fakes.feedbackRecording, record(std::optional(deletion)));
    EXPECT_CALL(fakes.feedbackRecording, record(std::optional(deletion)));
  }
  state.setRecordFolderError(RecordFolderErrorPresentation{Case::invalidName});
  state.setRecordFolderError(std::nullopt);
  state.setRecordFolderError(RecordFolderErrorPresentation{Case::movePartialFailure, true});
  state.setRecordFolderError(RecordFolderErrorPresentation{Case::moveRollbackFailure, false});
  EXPECT_EQ(state.recordFolderError()->errorCase, Case::moveRollbackFailure) << "same issue: no second event";
  state.setRecordFolderError(std::nullopt);

  using P = RecordDeletionErrorPresentation;
  state.setRecordDeletionError(P{P::BeforeCommit{true}});
  state.setRecordDeletionError(P{P::AfterCommit{}});
  EXPECT_TRUE(state.recordDeletionError()->isAfterCommit());
  state.setRecordDeletionError(std::nullopt);
  state.setRecordDeletionError(P{P::BeforeCommit{false}});
}

TEST_F(ContentViewStateTest, ActivationReconcilesThePluginOnceStartupLetsTheQueueRun) {
  fakes.jobQueueStartupSuspended = true;
  fakes.preferredLanguageTags = {"fr"};
  state.applicationBecameActive();
  EXPECT_EQ(state.interfaceLanguage(), AppLanguage::fr);
  EXPECT_EQ(fakes.codexReconciliations, 0);
  fakes.jobQueueStartupSuspended = false;
  state.applicationBecameActive();
  state.applicationBecameActive();
  EXPECT_EQ(fakes.codexReconciliations, 2);

  NoPluginActivation noPlugin;
  ContentViewEnvironment withoutPlugin{.preferredLanguages = fakes,
                                       .activation = noPlugin,
                                       .updateChecks = fakes,
                                       .titleCompletions = fakes,
                                       .titleDrafts = fakes,
                                       .recordingDurations = fakes,
                                       .indicatorMarkerRouting = fakes,
                                       .renaming = fakes,
                                       .firstScreenRecording = fakes,
                                       .recording = fakes.recordingServices,
                                       .launchPass = fakes.launchPass,
                                       .summaries = fakes.summaryHandOff,
                                       .appSettings = fakes.settings.get()};
  ContentViewState bare(std::move(withoutPlugin));
  fakes.preferredLanguageTags = {"de"};
  bare.applicationBecameActive();
  EXPECT_EQ(bare.interfaceLanguage(), AppLanguage::de);
  EXPECT_EQ(fakes.codexReconciliations, 2);
}

TEST_F(ContentViewStateTest, RememberedTabFollowsSelectionAndRecordingEnd) {
  Uuid r = Uuid::random(), other = Uuid::random();
  state.setSelection(SidebarDestination{r});
  state.setActiveRecording(ActiveRecording{other, {}});
  state.setActiveRecording(std::nullopt);
  EXPECT_EQ(state.detailTabSelection(), std::nullopt) << "another record's recording ended";

  state.setActiveRecording(ActiveRecording{r, {}});
  state.setActiveRecording(ActiveRecording{r, {RecordingPauseReason::manual}});
  EXPECT_EQ(state.detailTabSelection(), std::nullopt) << "a pause is no end";
  state.setActiveRecording(ActiveRecording{other, {}});
  EXPECT_EQ(state.detailTabSelection(), (DetailTabSelection{r, RecordTab::transcript}));

  state.setSelection(SidebarDestination{r});
  EXPECT_TRUE(state.detailTabSelection()) << "the same record keeps its tab";
  state.setSelection(SidebarDestination{other});
  EXPECT_EQ(state.detailTabSelection(), std::nullopt);
  state.setDetailTabSelection(DetailTabSelection{other, RecordTab::summary});
  state.setSelection(std::nullopt);
  EXPECT_EQ(state.detailTabSelection(), std::nullopt);
}

}  // namespace
}  // namespace korvello
