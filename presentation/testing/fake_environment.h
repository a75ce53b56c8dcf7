// GoogleMock fakes of the main window's neighbours, and a small environment
// that holds them with real settings over fake user defaults.
#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/monotonic_clock.h"
#include "domain/settings/app_settings.h"
#include "feedback/testing/fake_feedback_form_steps.h"
#include "platform/bundle/bundle.h"
#include "platform/defaults/testing/fake_user_defaults.h"
#include "platform/desktop/desktop_workspace.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "recording/session/recording_audio_level_source.h"
#include "presentation/settings_options.h"
#include "presentation/testing/fake_record_detail_services.h"
#include "presentation/testing/fake_window_recording.h"
#include "services/codex/codex_plugin_connecting.h"
#include "services/recording_import/recording_importing.h"

namespace korvello {

class MockFeedbackForms : public FeedbackForms {
public:
  MOCK_METHOD(std::shared_ptr<FeedbackFormModel>, makeForm, (), (override));
};

class MockRecordDeletion : public RecordDeletion {
public:
  MOCK_METHOD(void, deletePendingRecords, (std::vector<PendingRecordDeletion>), (override));
};

class MockFeedbackRecording : public FeedbackRecording {
public:
  MOCK_METHOD(void, record, (const std::optional<FeedbackIssue>&), (override));
};

class FakeLibraryRecords final : public LibraryRecords {
public:
  bool containsRecord(const Uuid& id) const override { return ids.contains(id); }
  std::set<Uuid> ids;
};

// Counts the focus moves the window asks for.
class FakeWindowKeyboardFocus final : public WindowKeyboardFocus {
public:
  void focusFeedbackButton() override { ++feedbackButtonFocuses; }
  void dropKeyboardFocus() override { ++keyboardFocusDrops; }
  int feedbackButtonFocuses = 0;
  int keyboardFocusDrops = 0;
};

// One registration of a manual title draft with the meeting-title coordinator.
struct ManualDraftCall {
  Uuid recordID;
  Uuid editorID;
  bool isEditing = false;
  bool operator==(const ManualDraftCall&) const = default;
};

// The activation checks of a build without the plug-in: nothing is reconciled.
class NoPluginActivation final : public ActivationReconciliation {
public:
  bool isJobQueueStartupSuspended() const override { return false; }
  void reconcileCodexPlugin() override {}
};

// The services a test hands the window; each one left empty is the
// fakes' own.
struct FakeEnvironmentChoices {
  AppSettings* appSettings = nullptr;
  const LibraryRecords* records = nullptr;
  RecordDeletion* recordDeletion = nullptr;
  std::shared_ptr<ModelResourceSettings> modelResources{};
  MicrophoneDeviceList* microphoneDevices = nullptr;
  SummaryAccessSource* summaryAccess = nullptr;
  DesktopWorkspace* desktopWorkspace = nullptr;
  const Bundle* bundle = nullptr;
  FileURL dataRoot{};
  bool hasUpdateFeed = false;
  LibraryQueries* library = nullptr;
  std::shared_ptr<WindowLibraryOperations> libraryOperations{};
  RecordingAudioLevelSource* recordingAudioLevels = nullptr;
  MonotonicClock* levelMeterClock = nullptr;
  const RecordDetailServices* recordDetail = nullptr;
  RecordDetailDrafts* recordDetailDrafts = nullptr;
};
// Settings over fake defaults, the fakes above, and the window's ports
// answering from the fields below: a preferred-language list the test can
// change, no update offered, an observed duration sample, renames and a
// first-screen recording offered on request. Every other service is its
// `none()` (no library, drafts that keep no detail) unless the test chooses
// one.
struct FakeContentEnvironment : PreferredLanguages,
                                ActivationReconciliation,
                                WindowUpdateChecks,
                                MeetingTitleCompletions,
                                ManualTitleDrafts,
                                RecordingDurationSource,
                                LibraryRenaming,
                                FirstScreenRecording {
  FakeContentEnvironment();

  // The ports and the fakes above, with the chosen services.
  ContentViewEnvironment environment(FakeEnvironmentChoices choices = {});
  ContentViewServices services(FakeEnvironmentChoices choices = {});
  // The chosen services; the settings and every other service's `none()`
  // for the rest.
  ContentViewServices bareServices(FakeEnvironmentChoices choices = {});
  ContentViewPorts ports();

  std::vector<std::string> preferredLanguages() const override { return preferredLanguageTags; }
  bool isJobQueueStartupSuspended() const override { return jobQueueStartupSuspended; }
  void reconcileCodexPlugin() override { ++codexReconciliations; }
  bool isUpdateReadyToOffer() const override { return updateReadyToOffer; }
  void setAutomaticChecksEnabled(bool on) override { automaticChecks.push_back(on); }
  void refreshCompletions() override { ++titleRefreshes; }
  void updateManualDraft(const Uuid& recordID, const Uuid& editorID, bool isEditing) override {
    manualDrafts.push_back({recordID, editorID, isEditing});
  }
  std::optional<RecordingSessionDurationSample> durationSample() const override {
    durationRegistrar.access(0);
    return duration;
  }
  void setDurationSample(std::optional<RecordingSessionDurationSample> sample) {
    durationRegistrar.withMutation(0, [&] { duration = std::move(sample); });
  }
  bool offersRenames() const override { return renamesOffered; }
  void renameRecord(const std::shared_ptr<Record>&, std::string title, std::function<void(bool)> done) override {
    recordRenames.push_back(std::move(title));
    done(renamesSucceed);
  }
  void renameFolder(const Uuid&, std::string name, std::function<void(bool)> done) override {
    folderRenames.push_back(std::move(name));
    done(renamesSucceed);
  }
  bool offersNewRecording() const override { return newRecordingOffered; }
  void startNewRecording() override { ++newRecordings; }

  FakeUserDefaults defaults;
  std::vector<std::string> preferredLanguageTags{"en-US"};
  std::unique_ptr<AppSettings> settings;
  FakeLibraryRecords records;
  // The steps of every form `feedbackForms` makes (real forms over them).
  testing::FakeFeedbackFormSteps feedbackSteps;
  ::testing::NiceMock<MockFeedbackForms> feedbackForms;
  ::testing::StrictMock<MockRecordDeletion> recordDeletion;
  ::testing::StrictMock<MockFeedbackRecording> feedbackRecording;
  int codexReconciliations = 0;
  bool jobQueueStartupSuspended = false;
  // What the window told the meeting-title coordinator, in order.
  std::vector<ManualDraftCall> manualDrafts;
  int titleRefreshes = 0;
  bool updateReadyToOffer = false;
  std::vector<bool> automaticChecks;
  std::optional<RecordingSessionDurationSample> duration;
  mutable store::ObservationRegistrar durationRegistrar;
  // No renames unless offered; each answers `renamesSucceed` at once.
  bool renamesOffered = false;
  bool renamesSucceed = false;
  std::vector<std::string> recordRenames;
  std::vector<std::string> folderRenames;
  // No new recording from the first screen unless offered; counts the starts.
  bool newRecordingOffered = false;
  int newRecordings = 0;
  // The recording services hold these fakes; nothing records until a test
  // sets recording commands (which may use the saves and the record
  // observation below). The launch pass and the summary hand-off are not
  // offered until a test says so.
  std::shared_ptr<FakeModelSaving> modelSaving = std::make_shared<FakeModelSaving>();
  std::shared_ptr<FakeNewRecordObservation> recordObservation = std::make_shared<FakeNewRecordObservation>();
  std::shared_ptr<FakeWindowImportActivity> importActivity = std::make_shared<FakeWindowImportActivity>();
  std::shared_ptr<FakeAudioPreparationRetry> audioPreparationRetry = std::make_shared<FakeAudioPreparationRetry>();
  MainWindowRecordingServices recordingServices;
  FakeLibrarySettlement librarySettlement;
  FakeWindowReadyWork readyWork;
  FakeWindowSummaryHandOff summaryHandOff;
  // What a window without the record detail and the library is given.
  SystemContinuousClock clock;
  LibraryQueries noLibrary;
  RecordDetailDrafts noDetailDrafts = RecordDetailDrafts::withoutDetail(clock);
  FakeRecordDetailServices detailFakes;
  RecordDetailServices noDetail = detailFakes.services(clock);
};

}  // namespace korvello
