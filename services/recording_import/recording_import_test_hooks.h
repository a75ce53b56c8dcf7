// `RecordingImportTestHooks`: the steps of an import's commit at which a test
// stops it by throwing. The application runs with `none()`, which does nothing.
//
// Main actor only. Ownership rule: the controller shares it.
#pragma once

#include <memory>

namespace korvello {

enum class RecordingImportCommitStep { recordDirectory, recordMetadata, jobSnapshot };

class RecordingImportTestHooks {
public:
  virtual ~RecordingImportTestHooks() = default;

  static std::shared_ptr<RecordingImportTestHooks> none();

  // Called as the commit reaches `step`; what it throws fails the import there.
  virtual void beforeCommitStep(RecordingImportCommitStep step) = 0;

protected:
  RecordingImportTestHooks() = default;
  RecordingImportTestHooks(const RecordingImportTestHooks&) = default;
  RecordingImportTestHooks& operator=(const RecordingImportTestHooks&) = default;
};

}  // namespace korvello
