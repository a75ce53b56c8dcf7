#include "transcription/queue/record_job_activity.h"

namespace korvello {
namespace {

class NoRecordJobActivity final : public RecordJobActivity {
public:
  bool hasActivity(const Uuid&) const override { return false; }
  bool isWaitingForModels(const Uuid&) const override { return false; }
  Task<void> syncProgressiveFeedState(Uuid) override { co_return; }
};

}  // namespace

std::shared_ptr<RecordJobActivity> RecordJobActivity::none() {
  // Created on the first call; every later call returns the same instance.
  static const std::shared_ptr<RecordJobActivity> none = std::make_shared<NoRecordJobActivity>();
  return none;
}

}  // namespace korvello
