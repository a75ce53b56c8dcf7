/*
 * Changes which record the window shows without dropping transcript edits. A request goes straight
 * to `applySelection` when there is nothing to save; otherwise it waits in a task for the draft's
 * flush and is applied back on the main actor. At most one request is kept pending, and a newer
 * one cancels it. State changes end in `window_.notify()`, except in `recordingChanged`, which
 * leaves that to its caller.
 */
#include "presentation/content_view_selection.h"

#include <cassert>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "presentation/content_view_state.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "presentation/record_detail/record_transcript_draft.h"

namespace korvello {

void ContentViewSelection::setCurrent(std::optional<SidebarDestination> selection) {
  bool changed = selection != current_;
  current_ = selection;
  // A remembered tab belongs to its record only.
  if (changed && detailTabSelection_ && (!current_ || current_->recordID != detailTabSelection_->recordID)) {
    detailTabSelection_.reset();
  }
  window_.notify();
}

void ContentViewSelection::setDetailTabSelection(std::optional<DetailTabSelection> selection) {
  detailTabSelection_ = selection;
  window_.notify();
}

void ContentViewSelection::toggleHistory() {
  isHistoryVisible_ = !isHistoryVisible_;
  window_.notify();
}

bool ContentViewSelection::isSelectedRecordPresent() const {
  return current_ && window_.environment().records.containsRecord(current_->recordID);
}

void ContentViewSelection::recordingChanged(const std::optional<Uuid>& before, const std::optional<Uuid>& after) {
  // Acts only when the selected record stops being the recorded one: with A selected, A to none or
  // A to B opens the transcript, while none to A changes nothing.
  if (current_ && before == current_->recordID && after != current_->recordID) {
    detailTabSelection_ = DetailTabSelection{current_->recordID, RecordTab::transcript};
  }
}

// ---- Guarded selection ----------------------------------------------------------

void ContentViewSelection::requestSelection(std::optional<SidebarDestination> destination, bool leavesSettings,
                                            std::function<bool()> condition) {
  // Cancelled before any early return below, so an older request still saving cannot later
  // override this one.
  if (pendingSidebarSelection_) pendingSidebarSelection_->cancel();
  pendingSidebarSelection_.reset();
  // Reselecting the same record leaves no draft behind, so no save is needed, but the settings may
  // still have to close.
  if (destination == current_) {
    applySelection(destination, leavesSettings, condition);
    return;
  }
  std::shared_ptr<RecordTranscriptDraft> draft = window_.environment().recordDetailDrafts.transcriptDraft();
  // A write in flight is waited for even when nothing is unsaved.
  if (!draft->isWriting() && !draft->hasUnsavedChanges()) {
    applySelection(destination, leavesSettings, condition);
    return;
  }
  // The task holds the window weakly, so a slow save doesn't keep it alive, but shares ownership
  // of the draft, which must outlast the flush.
  std::weak_ptr<ContentViewState> weak = window_.weak_from_this();
  assert(!weak.expired() && "a window that saves drafts is held in a shared_ptr");
  pendingSidebarSelection_ =
      spawn(TaskPriority::medium, MainActor::executor(),
            [weak, draft, destination, leavesSettings, condition = std::move(condition)]() -> Task<void> {
              const bool saved = co_await draft->flush();
              co_await hopTo(MainActor::executor());
              // A failed save keeps the current selection. Cancellation is checked after the hop,
              // since a newer request may have arrived during the flush.
              if (!saved || isTaskCancelled()) co_return;
              if (auto self = weak.lock()) self->selection().applySelection(destination, leavesSettings, condition);
            });
}

void ContentViewSelection::applySelection(std::optional<SidebarDestination> destination, bool leavesSettings,
                                          const std::function<bool()>& condition) {
  if (condition && !condition()) return;
  setCurrent(destination);
  if (leavesSettings) window_.settings().closeSettings();
}

void ContentViewSelection::writeSidebarSelection(std::optional<SidebarDestination> destination) {
  if (window_.settings().settingsSection() || !isHistoryVisible_) return;
  // Passes false because the check above has already returned if a settings section is open.
  requestSelection(destination, false);
}

}  // namespace korvello
