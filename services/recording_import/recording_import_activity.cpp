/*
 * Hands every caller of `none()` the same stateless object, built on the first call; C++ runs that
 * initialization once even when calls race.
 */
#include "services/recording_import/recording_import_activity.h"

namespace korvello {

namespace {

class NoRecordingImportActivity final : public RecordingImportActivity {
public:
  bool isImportIdle() const override { return true; }
};

}  // namespace

std::shared_ptr<RecordingImportActivity> RecordingImportActivity::none() {
  static const std::shared_ptr<RecordingImportActivity> none = std::make_shared<NoRecordingImportActivity>();
  return none;
}

}  // namespace korvello
