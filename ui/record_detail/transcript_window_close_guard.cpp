/*
 * Holds back the closing of a window while a transcript draft still has text to write. An
 * invisible child widget filters the events of its top-level window; a close that finds unsaved or
 * in-progress text is refused and a flush starts. Once the flush succeeds the window is closed
 * again, and that close passes the filter if the draft is clean.
 */
#include "ui/record_detail/transcript_window_close_guard.h"

#include <QCloseEvent>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "presentation/record_detail/record_transcript_draft.h"

namespace korvello {

TranscriptWindowCloseGuard::TranscriptWindowCloseGuard(std::shared_ptr<RecordTranscriptDraft> draft, QWidget* parent)
    : QWidget(parent), draft_(std::move(draft)) {
  setObjectName("transcript-window-close-guard");
  setFixedSize(0, 0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  watchWindow();
}

TranscriptWindowCloseGuard::~TranscriptWindowCloseGuard() {
  if (watched_) watched_->removeEventFilter(this);
}

bool TranscriptWindowCloseGuard::event(QEvent* event) {
  // The marker may enter its window after it was made.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) watchWindow();
  return QWidget::event(event);
}

void TranscriptWindowCloseGuard::watchWindow() {
  QWidget* target = window();
  // window() returns the widget itself while it has no parent window, so there is nothing to watch
  // yet.
  if (target == this || target == watched_) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = target;
  watched_->installEventFilter(this);
}

bool TranscriptWindowCloseGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched != watched_ || event->type() != QEvent::Close) return false;
  // Further closes during a flush are refused without starting a second one.
  if (isSaving_) {
    event->ignore();
    return true;
  }
  if (!draft_->isWriting() && !draft_->hasUnsavedChanges()) return false;
  isSaving_ = true;
  event->ignore();
  (void)spawn(TaskPriority::userInitiated, MainActor::executor(),
              [self = QPointer<TranscriptWindowCloseGuard>(this), draft = draft_]() -> Task<void> {
                const bool saved = co_await draft->flush();
                // The guard may be destroyed during the flush; the captured draft pointer keeps
                // the draft alive until it ends.
                if (!self) co_return;
                // Cleared before close(), whose event comes back through eventFilter and would
                // otherwise be refused. After a failed flush the window stays open and the next
                // close tries again.
                self->isSaving_ = false;
                // Asks again; with the text on disk the close goes through.
                if (saved && self->watched_) self->watched_->close();
              });
  return true;
}

}  // namespace korvello
