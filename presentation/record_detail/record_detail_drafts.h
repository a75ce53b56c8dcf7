// `RecordDetailDrafts`: what the main window keeps of the record detail for
// its whole life: one transcript draft, one store of failed drafts and exit
// saves, and the detail it shows now. The quit path asks it through two
// questions: is anything of the detail unsaved, and save it now.
//
// Main actor only. Ownership rule: the window (or the application, which
// registers it for termination) owns it; the current detail is held weakly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "presentation/record_detail/record_failed_drafts.h"
#include "presentation/record_detail/record_transcript_draft.h"

namespace korvello {

class RecordDetailModel;

class RecordDetailDrafts {
public:
  explicit RecordDetailDrafts(MonotonicClock& clock);
  // The drafts of a window that shows no record detail: nothing of a
  // detail is ever unsaved there, and its detail column keeps the first
  // screen.
  static RecordDetailDrafts withoutDetail(MonotonicClock& clock);
  bool keepsDetail() const { return keepsDetail_; }

  const std::shared_ptr<RecordTranscriptDraft>& transcriptDraft() const { return transcriptDraft_; }
  const std::shared_ptr<RecordFailedDrafts>& failedDrafts() const { return failedDrafts_; }
  MonotonicClock& clock() const { return clock_; }

  void setCurrentDetail(std::weak_ptr<RecordDetailModel> detail) { current_ = std::move(detail); }
  std::shared_ptr<RecordDetailModel> currentDetail() const { return current_.lock(); }

  // A title, notes or summary save waits or runs, or a failed one keeps its
  // text in memory.
  bool hasUnsavedDetailChanges() const;
  // Runs waiting saves at once, writes the shown record's failed fields
  // again and awaits every exit save. False while any failed draft remains:
  // a quit must not lose it without the user's word.
  Task<bool> saveDetailBeforeQuit();

  // An edit that is not on disk: every failed draft, and the shown record's
  // title, notes and summary while their save waits or runs.
  struct UnsavedEdit {
    Uuid recordID;
    std::string recordTitle;  // empty when the record is not shown
    RecordFailedDrafts::Field field;
    std::string text;
  };
  std::vector<UnsavedEdit> unsavedEdits() const;

private:
  MonotonicClock& clock_;
  std::shared_ptr<RecordTranscriptDraft> transcriptDraft_;
  std::shared_ptr<RecordFailedDrafts> failedDrafts_;
  std::weak_ptr<RecordDetailModel> current_;
  bool keepsDetail_ = true;
};

}  // namespace korvello
