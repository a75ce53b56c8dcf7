/*
 * Lets a quit see and flush the detail's unsaved changes through the shared drafts.
 */
#include "app/root/record_detail_termination_drafts.h"

#include "presentation/record_detail/record_detail_drafts.h"

namespace korvello {

RecordDetailSavesTermination::RecordDetailSavesTermination(std::shared_ptr<RecordDetailDrafts> drafts)
    : drafts_(std::move(drafts)) {}

bool RecordDetailSavesTermination::isWriting() const { return drafts_->hasUnsavedDetailChanges(); }

Task<bool> RecordDetailSavesTermination::flush() {
  // Held in the coroutine's frame, so the drafts survive the adapter during the save.
  auto drafts = drafts_;
  co_return co_await drafts->saveDetailBeforeQuit();
}

}  // namespace korvello
