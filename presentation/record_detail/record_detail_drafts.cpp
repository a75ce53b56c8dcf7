#include "presentation/record_detail/record_detail_drafts.h"

#include "presentation/record_detail/record_detail_model.h"

namespace korvello {

RecordDetailDrafts::RecordDetailDrafts(MonotonicClock& clock)
    : clock_(clock),
      transcriptDraft_(RecordTranscriptDraft::create(clock)),
      failedDrafts_(std::make_shared<RecordFailedDrafts>()) {}

RecordDetailDrafts RecordDetailDrafts::withoutDetail(MonotonicClock& clock) {
  RecordDetailDrafts drafts(clock);
  drafts.keepsDetail_ = false;
  return drafts;
}

bool RecordDetailDrafts::hasUnsavedDetailChanges() const {
  if (failedDrafts_->hasUnacknowledgedFailures() || failedDrafts_->hasAnyExitSaves()) return true;
  auto detail = current_.lock();
  return detail && detail->hasPendingSaves();
}

Task<bool> RecordDetailDrafts::saveDetailBeforeQuit() {
  if (auto detail = current_.lock()) detail->saveNow();
  co_await failedDrafts_->waitForAllExitSaves();
  if (failedDrafts_->hasUnacknowledgedFailures()) {
    failedDrafts_->acknowledgeFailures();
    co_return false;
  }
  co_return true;
}

}  // namespace korvello
