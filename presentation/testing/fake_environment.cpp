#include "presentation/testing/fake_environment.h"


namespace korvello {

Task<void> FakeWindowLaunchPass::settleCommittedDeletions() {
  if (routeTo != nullptr) return routeTo->settleCommittedDeletions();
  if (settle) return settle();
  return []() -> Task<void> { co_return; }();
}

Task<std::set<Uuid>> FakeWindowLaunchPass::reconcilePlacements(std::vector<std::shared_ptr<Record>> records,
                                                               std::vector<std::shared_ptr<RecordFolder>> folders) {
  if (routeTo != nullptr) return routeTo->reconcilePlacements(std::move(records), std::move(folders));
  if (reconcile) return reconcile(std::move(records), std::move(folders));
  return []() -> Task<std::set<Uuid>> { co_return std::set<Uuid>{}; }();
}

void FakeWindowLaunchPass::refreshMeetingAccess(const std::set<Uuid>& unsettled) {
  if (routeTo != nullptr) return routeTo->refreshMeetingAccess(unsettled);
  if (refresh) refresh(unsettled);
}

Task<void> FakeWindowLaunchPass::resumeInterruptedPreparations(std::vector<std::shared_ptr<Record>> records) {
  if (routeTo != nullptr) return routeTo->resumeInterruptedPreparations(std::move(records));
  if (resume) return resume(std::move(records));
  return []() -> Task<void> { co_return; }();
}

Task<void> FakeWindowLaunchPass::onReady() {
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
          .launchPass = launchPass,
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
