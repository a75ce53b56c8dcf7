#include "presentation/testing/fake_environment.h"


namespace korvello {

Task<void> FakeLibrarySettlement::settleLibrary(std::weak_ptr<LibraryUnderSettlement> library) {
  if (routeTo != nullptr) return routeTo->settleLibrary(std::move(library));
  if (settle) return settle(std::move(library));
  return []() -> Task<void> { co_return; }();
}

Task<void> FakeWindowReadyWork::onReady() {
  if (routeTo != nullptr) return routeTo->onReady();
  if (ready) return ready();
  return []() -> Task<void> { co_return; }();
}

FakeContentEnvironment::FakeContentEnvironment() {
  recordingServices.modelSaving = modelSaving;
  recordingServices.recordObservation = recordObservation;
  recordingServices.importActivity = importActivity;
  recordingServices.clock = std::make_shared<SystemNewRecordClockForTests>();
  recordingServices.audioPreparationRetry = audioPreparationRetry;
  // Not owned: the settings are this environment's and go with it.
  settings = std::make_unique<AppSettings>(defaults, std::shared_ptr<const PreferredLanguages>(
                                                         std::shared_ptr<const PreferredLanguages>(), this));
  ON_CALL(feedbackForms, makeForm).WillByDefault([this] {
    return FeedbackFormModel::make(*settings, feedbackSteps.functions());
  });
}

ContentViewEnvironment FakeContentEnvironment::ports() {
  return {.preferredLanguages = *this,
          .activation = *this,
          .updateChecks = *this,
          .titleCompletions = *this,
          .titleDrafts = *this,
          .recordingDurations = *this,
          .indicatorMarkerRouting = *this,
          .renaming = *this,
          .firstScreenRecording = *this,
          .recording = recordingServices,
          .librarySettlement = librarySettlement,
          .readyWork = readyWork,
          .summaries = summaryHandOff};
}

ContentViewEnvironment FakeContentEnvironment::environment() {
  ContentViewEnvironment env = ports();
  env.appSettings = settings.get();
  env.records = &records;
  env.feedbackForms = &feedbackForms;
  env.recordDeletion = &recordDeletion;
  env.feedbackRecording = &feedbackRecording;
  return env;
}

}  // namespace korvello
