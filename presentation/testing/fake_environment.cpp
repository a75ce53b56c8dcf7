/*
 * Assembles what a window under test is handed: ports that mostly point back at the environment
 * object, and services picked from the test's choices. `bareServices` settles each choice against
 * an inert fallback, `services` starts from that result and puts the environment's fakes in, and
 * `environment` joins the outcome with `ports`. Because the ports lead back to the environment's
 * own fields, a test steers the window by changing those fields, and the environment has to
 * outlive the window.
 */
#include "presentation/testing/fake_environment.h"

#include "presentation/model_resource_settings.h"
#include "presentation/window_library_operations.h"


namespace korvello {

// `routeTo` wins over `settle`, and with neither set the task simply completes. This is a plain
// function, not a coroutine, so the route is picked when it is called, not when the task is
// awaited.
Task<void> FakeLibrarySettlement::settleLibrary(std::weak_ptr<LibraryUnderSettlement> library) {
  if (routeTo != nullptr) return routeTo->settleLibrary(std::move(library));
  if (settle) return settle(std::move(library));
  // The lambda captures nothing on purpose: its coroutine can outlive the lambda object, and
  // captures would dangle.
  return []() -> Task<void> { co_return; }();
}

Task<void> FakeWindowReadyWork::onReady() {
  if (routeTo != nullptr) return routeTo->onReady();
  if (ready) return ready();
  return []() -> Task<void> { co_return; }();
}

FakeContentEnvironment::FakeContentEnvironment() {
  // The members are built before this body runs, so both pointers are already filled. Replacing
  // `importActivity` later would not reach `recordingServices`, which keeps the one assigned here.
  recordingServices.importActivity = importActivity;
  recordingServices.audioPreparationRetry = audioPreparationRetry;
  // Not owned: the settings are this environment's and go with it.
  settings = std::make_unique<AppSettings>(defaults, std::shared_ptr<const PreferredLanguages>(
                                                         std::shared_ptr<const PreferredLanguages>(), this));
  // Captures `this` and reads `settings` at each call, so every form gets the current settings.
  // With the unowned pointer above, it ties the environment to its address.
  ON_CALL(feedbackForms, makeForm).WillByDefault([this] {
    return FeedbackFormModel::make(*settings, feedbackSteps.functions());
  });
}

ContentViewPorts FakeContentEnvironment::ports() {
  return {.preferredLanguages = *this,
          .activation = *this,
          .updateChecks = *this,
          .titleCompletions = *this,
          .titleDrafts = *this,
          .recordingDurations = *this,
          .renaming = *this,
          .firstScreenRecording = *this,
          .recording = recordingServices,
          .librarySettlement = librarySettlement,
          .readyWork = readyWork,
          .summaries = summaryHandOff};
}

ContentViewEnvironment FakeContentEnvironment::environment(FakeEnvironmentChoices choices) {
  return {ports(), services(std::move(choices))};
}

ContentViewServices FakeContentEnvironment::services(FakeEnvironmentChoices choices) {
  // Passes a copy, since `choices` is read again below. Records and deletion must be tested
  // against `choices` and not taken from `bare`: with no records chosen, `bare.records` is already
  // `LibraryRecords::none()`, which would hide the `records` fake. The feedback mocks replace the
  // `none()` values whatever the test chose.
  ContentViewServices bare = bareServices(choices);
  return {.appSettings = bare.appSettings,
          .records = choices.records != nullptr ? *choices.records : records,
          .feedbackForms = feedbackForms,
          .recordDeletion = choices.recordDeletion != nullptr ? *choices.recordDeletion : recordDeletion,
          .feedbackRecording = feedbackRecording,
          .modelResources = bare.modelResources,
          .microphoneDevices = bare.microphoneDevices,
          .summaryAccess = bare.summaryAccess,
          .codexPluginConnection = bare.codexPluginConnection,
          .desktopWorkspace = bare.desktopWorkspace,
          .bundle = bare.bundle,
          .dataRoot = bare.dataRoot,
          .hasUpdateFeed = bare.hasUpdateFeed,
          .codexPluginOffer = bare.codexPluginOffer,
          .library = bare.library,
          .libraryOperations = bare.libraryOperations,
          .recordingAudioLevels = bare.recordingAudioLevels,
          .levelMeterClock = bare.levelMeterClock,
          .recordDetail = bare.recordDetail,
          .recordDetailDrafts = bare.recordDetailDrafts,
          .recordingImports = bare.recordingImports};
}

ContentViewServices FakeContentEnvironment::bareServices(FakeEnvironmentChoices choices) {
  // A null choice means the fallback, and a chosen object stays the caller's to keep alive where
  // the choice is a raw pointer. Settings, library, clock and record detail fall back to members
  // of this environment, the other choosable services to their `none()`; `dataRoot` and
  // `hasUpdateFeed` pass through as given.
  return {.appSettings = choices.appSettings != nullptr ? *choices.appSettings : *settings,
          .records = choices.records != nullptr ? *choices.records : LibraryRecords::none(),
          .feedbackForms = FeedbackForms::none(),
          .recordDeletion = choices.recordDeletion != nullptr ? *choices.recordDeletion : RecordDeletion::none(),
          .feedbackRecording = FeedbackRecording::none(),
          .modelResources = choices.modelResources ? choices.modelResources : ModelResourceSettings::none(),
          .microphoneDevices =
              choices.microphoneDevices != nullptr ? *choices.microphoneDevices : MicrophoneDeviceList::none(),
          .summaryAccess = choices.summaryAccess != nullptr ? *choices.summaryAccess : SummaryAccessSource::none(),
          .codexPluginConnection = CodexPluginConnecting::none(),
          .desktopWorkspace = choices.desktopWorkspace != nullptr ? *choices.desktopWorkspace : DesktopWorkspace::none(),
          .bundle = choices.bundle != nullptr ? *choices.bundle : Bundle::main(),
          .dataRoot = choices.dataRoot,
          .hasUpdateFeed = choices.hasUpdateFeed,
          .codexPluginOffer = CodexPluginOffer::none(),
          .library = choices.library != nullptr ? *choices.library : noLibrary,
          .libraryOperations = choices.libraryOperations ? choices.libraryOperations : WindowLibraryOperations::none(),
          .recordingAudioLevels = choices.recordingAudioLevels != nullptr ? *choices.recordingAudioLevels
                                                                          : RecordingAudioLevelSource::none(),
          .levelMeterClock = choices.levelMeterClock != nullptr ? *choices.levelMeterClock : clock,
          .recordDetail = choices.recordDetail != nullptr ? *choices.recordDetail : noDetail,
          .recordDetailDrafts = choices.recordDetailDrafts != nullptr ? *choices.recordDetailDrafts : noDetailDrafts,
          .recordingImports = RecordingImporting::none()};
}

}  // namespace korvello
