#include "presentation/testing/fake_environment.h"

namespace korvello {

FakeContentEnvironment::FakeContentEnvironment() {
  settings = std::make_unique<AppSettings>(defaults, [this] { return preferredLanguages; });
  ON_CALL(feedbackForms, makeForm).WillByDefault([this] {
    return FeedbackFormModel::make(*settings, feedbackSteps.functions());
  });
}

ContentViewEnvironment FakeContentEnvironment::environment() {
  ContentViewEnvironment env;
  env.appSettings = settings.get();
  env.readPreferredLanguages = [this] { return preferredLanguages; };
  env.records = &records;
  env.feedbackForms = &feedbackForms;
  env.recordDeletion = &recordDeletion;
  env.feedbackRecording = &feedbackRecording;
  env.reconcileCodexPlugin = [this] { ++codexReconciliations; };
  env.isJobQueueStartupSuspended = [this] { return jobQueueStartupSuspended; };
  env.updateManualDraft = [this](const Uuid& recordID, const Uuid& editorID, bool isEditing) {
    manualDrafts.push_back({recordID, editorID, isEditing});
  };
  return env;
}

}  // namespace korvello
