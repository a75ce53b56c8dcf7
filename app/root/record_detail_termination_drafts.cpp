#include "app/root/record_detail_termination_drafts.h"

#include "presentation/record_detail/record_detail_drafts.h"
#include "presentation/record_detail/record_transcript_draft.h"

namespace korvello {

TranscriptDraftTermination::TranscriptDraftTermination(std::shared_ptr<RecordTranscriptDraft> draft)
    : draft_(std::move(draft)) {}

bool TranscriptDraftTermination::hasWriteInFlight() const { return draft_->isWriting(); }
std::string TranscriptDraftTermination::persisted() const { return draft_->persisted(); }
std::string TranscriptDraftTermination::header() const { return draft_->header(); }
std::string TranscriptDraftTermination::body() const { return draft_->body(); }

Task<bool> TranscriptDraftTermination::flush() {
  auto draft = draft_;
  co_return co_await draft->flush();
}

RecordDetailSavesTermination::RecordDetailSavesTermination(std::shared_ptr<RecordDetailDrafts> drafts)
    : drafts_(std::move(drafts)) {}

bool RecordDetailSavesTermination::hasWriteInFlight() const { return drafts_->hasUnsavedDetailChanges(); }

Task<bool> RecordDetailSavesTermination::flush() {
  auto drafts = drafts_;
  co_return co_await drafts->saveDetailBeforeQuit();
}

}  // namespace korvello
