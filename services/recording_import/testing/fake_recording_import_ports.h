// Test support for the import controller: settings the test sets, and test
// hooks that fail the commit at one chosen step.
#pragma once

#include <optional>
#include <stdexcept>

#include "services/recording_import/recording_import_settings.h"
#include "services/recording_import/recording_import_test_hooks.h"

namespace korvello::testing {

class FixedRecordingImportSettings final : public RecordingImportSettingsSource {
public:
  explicit FixedRecordingImportSettings(RecordingImportSettings settings) : settings(std::move(settings)) {}
  RecordingImportSettings settings;
  RecordingImportSettings current() const override { return settings; }
};

class FailingRecordingImportCommit final : public RecordingImportTestHooks {
public:
  // The step that throws "injected"; none lets every step pass.
  std::optional<RecordingImportCommitStep> failingStep;
  void beforeCommitStep(RecordingImportCommitStep step) override {
    if (failingStep == step) throw std::runtime_error("injected");
  }
};

}  // namespace korvello::testing
