#include "presentation/testing/fake_environment.h"

namespace korvello {

FakeContentEnvironment::FakeContentEnvironment() {
  settings = std::make_unique<AppSettings>(defaults, [this] { return preferredLanguageTags; });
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
          .firstScreenRecording = *this};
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
