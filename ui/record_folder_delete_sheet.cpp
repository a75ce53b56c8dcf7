/*
 * Builds the confirmation for deleting a folder and runs the deletion as a task on the main actor.
 * A click on Delete sets `isDeleting_`, which disables both buttons and makes the filter on the
 * dialog swallow attempts to close it. The result either accepts the dialog or goes into the
 * counts and the failure from which `failureMessage` makes its text. `syncControls` derives what
 * is shown from these fields, so it has to follow a change to them while the sheet stays open.
 */
#include "ui/record_folder_delete_sheet.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "ui/qt_text.h"

namespace korvello {
namespace {

QFont folderDeleteSheetFont(int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

// Labels draw their text with WindowText and buttons with ButtonText; setting both lets one helper
// serve either kind.
void folderDeleteSheetColour(QWidget& widget, const QColor& colour) {
  QPalette colours = widget.palette();
  colours.setColor(QPalette::WindowText, colour);
  colours.setColor(QPalette::ButtonText, colour);
  widget.setPalette(colours);
}

}  // namespace

RecordFolderDeleteSheet::RecordFolderDeleteSheet(QDialog& sheet, std::string folderName, AppStrings strings,
                                                 bool hasActiveRecording, const AppPalette& palette, Delete onDelete)
    : QWidget(&sheet),
      sheet_(sheet),
      strings_(strings),
      hasActiveRecording_(hasActiveRecording),
      onDelete_(std::move(onDelete)) {
  setObjectName("record-folder-delete-sheet");
  setFont(folderDeleteSheetFont(13));
  // A child widget does not paint its own background by default, so the Window colour set below
  // would not show without this.
  setAutoFillBackground(true);
  QPalette colours = this->palette();
  colours.setColor(QPalette::Window, palette.document());
  setPalette(colours);
  setFixedWidth(420);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  const std::string heading = strings_.text(StringKey::deleteRecordFolderTitle) + " \u00AB" + folderName + "\u00BB?";
  title_ = new QLabel(qtText(heading), this);
  title_->setObjectName("record-folder-delete-title");
  title_->setFont(folderDeleteSheetFont(18, QFont::Medium));
  title_->setWordWrap(true);
  column->addWidget(title_);

  auto* explanation = new QLabel(qtText(strings_, StringKey::deleteRecordFolderExplanation), this);
  explanation->setWordWrap(true);
  folderDeleteSheetColour(*explanation, palette.secondaryText());
  column->addWidget(explanation);

  if (hasActiveRecording_) {
    // Created only for an active recording; otherwise `activeReasonLine` returns null.
    activeReason_ = new QLabel(qtText(strings_, StringKey::deleteRecordFolderActiveReason), this);
    activeReason_->setObjectName("record-folder-delete-active-reason");
    activeReason_->setWordWrap(true);
    folderDeleteSheetColour(*activeReason_, palette.warning());
    column->addWidget(activeReason_);
  }

  result_ = new QLabel(this);
  result_->setObjectName("folder-deletion-result");
  result_->setWordWrap(true);
  folderDeleteSheetColour(*result_, palette.error());
  result_->hide();
  column->addWidget(result_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(qtText(strings_, StringKey::cancel), this);
  cancel_->setObjectName("record-folder-delete-cancel");
  // Return does nothing here: Cancel answers Escape, Delete only a click.
  cancel_->setAutoDefault(false);
  buttons->addWidget(cancel_);
  delete_ = new QPushButton(qtText(strings_, StringKey::delete_), this);
  delete_->setObjectName("record-folder-delete-confirm");
  // Deleting takes a deliberate click: Return never reaches this button.
  delete_->setAutoDefault(false);
  folderDeleteSheetColour(*delete_, palette.error());
  buttons->addWidget(delete_);
  column->addLayout(buttons);

  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { sheet_.reject(); });
  QObject::connect(delete_, &QPushButton::clicked, this, [this] { runDeletion(); });
  // The filter sits on the dialog because that is where Show and Close arrive, and where a key
  // press ends up when the focused child does not accept it.
  sheet_.installEventFilter(this);
  auto* host = new QVBoxLayout(&sheet_);
  host->setContentsMargins(0, 0, 0, 0);
  // The sheet takes the height its wrapped lines need, also when a line
  // appears later.
  host->setSizeConstraint(QLayout::SetFixedSize);
  host->addWidget(this);
  sheet_.setWindowTitle(qtText(heading));
  syncControls();
  cancel_->setFocus();
}

// Empty until an attempt has left both a remaining count and a reason. A metadata failure whose
// files are confirmed in the Trash gets a line of its own without counts; other failures are told
// with the totals over the attempts.
std::string RecordFolderDeleteSheet::failureMessage() const {
  if (!remainingRecordCount_ || !failureReason_) return {};
  if (failureReason_->errorCase == RecordFolderDeletionResult::Failure::Case::metadata &&
      failureReason_->filesConfirmedInTrash) {
    return strings_.text(StringKey::recordFolderDeletionMetadataAfterTrash);
  }
  return strings_.recordFolderDeletionFailure(deletedRecordCount_, *remainingRecordCount_);
}

// Checks the flags itself because it can be called without the button, whose disabled state stops
// only clicks. `isDeleting_` is set before the task is spawned, so a second call returns at once.
void RecordFolderDeleteSheet::runDeletion() {
  if (isDeleting_ || hasActiveRecording_) return;
  isDeleting_ = true;
  syncControls();
  (void)spawn(TaskPriority::userInitiated, MainActor::executor(),
              [self = QPointer<RecordFolderDeleteSheet>(this), run = onDelete_]() -> Task<void> {
                RecordFolderDeletionResult result = co_await run();
                // The callback may resume elsewhere, and the sheet may be destroyed while it runs.
                // So the task returns to the main actor first and only then looks at the weak
                // pointer; if that is null, the result is dropped.
                co_await hopTo(MainActor::executor());
                if (!self) co_return;
                self->isDeleting_ = false;
                if (result.completed()) {
                  self->sheet_.accept();
                  co_return;
                }
                // Deleted records are added up while the remaining count is replaced: 2 deleted
                // with 5 left, then 1 deleted with 4 left, gives 3 and 4.
                self->deletedRecordCount_ += static_cast<std::int64_t>(result.deletedRecordIDs.size());
                self->remainingRecordCount_ = static_cast<std::int64_t>(result.remaining);
                self->failureReason_ = result.failure;
                self->syncControls();
              });
}

// At the start of a retry the line of the previous failure stays visible, since `runDeletion`
// changes only the flag.
void RecordFolderDeleteSheet::syncControls() {
  cancel_->setEnabled(!isDeleting_);
  delete_->setEnabled(!isDeleting_ && !hasActiveRecording_);
  const std::string message = failureMessage();
  result_->setText(qtText(message));
  result_->setAccessibleName(qtText(message));
  result_->setVisible(!message.empty());
}

bool RecordFolderDeleteSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &sheet_) {
    if (event->type() == QEvent::Show) {
      // Once shown: the dialog gives the focus away as it opens.
      QTimer::singleShot(0, cancel_, [cancel = QPointer<QPushButton>(cancel_)] {
        if (cancel) cancel->setFocus(Qt::OtherFocusReason);
      });
    }
    if (isDeleting_ && event->type() == QEvent::Close) {
      // Ignoring the event makes the close fail, and returning true keeps the dialog from handling
      // it after all.
      event->ignore();
      return true;
    }
    // QDialog rejects itself from its key handler on Escape, so the key has to be stopped before
    // it gets there.
    if (isDeleting_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace korvello
