/*
 * Supplies the hooks for runs that need none: one shared object whose commit step does nothing.
 */
#include "services/recording_import/recording_import_test_hooks.h"

namespace korvello {

namespace {

class NoRecordingImportTestHooks final : public RecordingImportTestHooks {
public:
  void beforeCommitStep(RecordingImportCommitStep) override {}
};

}  // namespace

std::shared_ptr<RecordingImportTestHooks> RecordingImportTestHooks::none() {
  // Created at the first call, thread-safely; later callers share it.
  static const std::shared_ptr<RecordingImportTestHooks> none = std::make_shared<NoRecordingImportTestHooks>();
  return none;
}

}  // namespace korvello
