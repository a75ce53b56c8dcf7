/*
 * Gathers what the record detail has not yet saved and answers the quit path from it. Unsaved text
 * has two sources: the shown detail, locked anew in each call because it may be gone, and the
 * store of failed drafts, which outlasts it.
 */
#include "presentation/record_detail/record_detail_drafts.h"

#include "presentation/record_detail/record_detail_model.h"

namespace korvello {

RecordDetailDrafts::RecordDetailDrafts(MonotonicClock& clock)
    : clock_(clock),
      transcriptDraft_(RecordTranscriptDraft::create(clock)),
      failedDrafts_(std::make_shared<RecordFailedDrafts>()) {}

// Only the flag differs; the draft and the store still exist, so their accessors never return
// null.
RecordDetailDrafts RecordDetailDrafts::withoutDetail(MonotonicClock& clock) {
  RecordDetailDrafts drafts(clock);
  drafts.keepsDetail_ = false;
  return drafts;
}

bool RecordDetailDrafts::hasUnsavedDetailChanges() const {
  if (!failedDrafts_->records().empty() || failedDrafts_->hasAnyExitSaves()) return true;
  auto detail = current_.lock();
  return detail && detail->hasPendingSaves();
}

Task<bool> RecordDetailDrafts::saveDetailBeforeQuit() {
  // The strong reference ends with this statement, so the wait below does not keep the detail
  // alive. The drafts object itself must outlive the task.
  if (auto detail = current_.lock()) detail->saveNow(true);
  co_await failedDrafts_->waitForAllExitSaves();
  failedDrafts_->acknowledgeFailures();
  co_return failedDrafts_->records().empty();
}

std::vector<RecordDetailDrafts::UnsavedEdit> RecordDetailDrafts::unsavedEdits() const {
  using Field = RecordFailedDrafts::Field;
  std::vector<UnsavedEdit> edits;
  auto detail = current_.lock();
  const auto titleOf = [&](const Uuid& id) {
    return detail && detail->recordID() == id ? detail->record()->title() : std::string();
  };
  for (const auto& [id, fields] : failedDrafts_->records()) {
    for (const auto& [field, draft] : fields) edits.push_back({id, titleOf(id), field, draft.text});
  }
  if (!detail) return edits;
  const Uuid& id = detail->recordID();
  const auto add = [&](Field field, bool pending, const std::string& text) {
    // A field with a failed draft was listed above; this keeps it from appearing twice.
    if (!pending || failedDrafts_->draft(id, field)) return;
    edits.push_back({id, detail->record()->title(), field, text});
  };
  add(Field::title, detail->hasPendingTitleSave(), detail->titleDraft());
  add(Field::notes, detail->hasPendingNotesSave(), detail->notesText());
  add(Field::summary, detail->hasPendingSummarySave(), detail->summaryText());
  return edits;
}

}  // namespace korvello
