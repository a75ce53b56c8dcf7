/*
 * Asks for a folder name and passes it to the callback in a task on the main actor. A click on the
 * confirm button, or Return through its role as default button, leads to `submit`, which sets
 * `isSubmitting_`; the flag disables both buttons and makes the filter hold the dialog open. If
 * the callback throws, the task reduces the exception to one of two error kinds and `finishFailed`
 * makes the sheet usable again; otherwise the dialog is accepted. The name is neither trimmed nor
 * checked here.
 */
#include "ui/record_folder_name_sheet.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "records/folders/record_folder_actions.h"
#include "ui/qt_text.h"

namespace korvello {
namespace {

QFont folderNameSheetFont(int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

}  // namespace

RecordFolderNameSheet::RecordFolderNameSheet(QDialog& sheet, std::string title, std::string confirmationTitle,
                                             std::optional<std::string> parentPath, AppStrings strings,
                                             const AppPalette& palette, Confirm onConfirm)
    : QWidget(&sheet), sheet_(sheet), strings_(strings), onConfirm_(std::move(onConfirm)) {
  setObjectName("record-folder-name-sheet");
  setFont(folderNameSheetFont(13));
  setAutoFillBackground(true);
  QPalette colours = this->palette();
  colours.setColor(QPalette::Window, palette.document());
  setPalette(colours);
  setFixedWidth(360);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  auto* heading = new QLabel(qtText(title), this);
  heading->setObjectName("record-folder-name-title");
  heading->setFont(folderNameSheetFont(18, QFont::Medium));
  column->addWidget(heading);

  // Without a parent path the whole row is left out and `parentPathLabel` returns null.
  if (parentPath) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(qtText(strings_, StringKey::recordFolder), this);
    row->addWidget(label);
    parentPath_ = new QLabel(qtText(*parentPath), this);
    parentPath_->setObjectName("record-folder-parent-path");
    parentPath_->setAccessibleName(qtText(strings_, StringKey::recordFolder));
    // Set before the height limit, which is computed from this font: a line spacing of 15 pixels,
    // for example, gives a limit of 30.
    parentPath_->setFont(folderNameSheetFont(12));
    parentPath_->setWordWrap(true);
    parentPath_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // At most two lines: a longer path is cut at the end of the second.
    parentPath_->setMaximumHeight(parentPath_->fontMetrics().lineSpacing() * 2);
    QPalette pathColours = parentPath_->palette();
    pathColours.setColor(QPalette::WindowText, palette.metadata());
    parentPath_->setPalette(pathColours);
    row->addWidget(parentPath_, 1);
    column->addLayout(row);
  }

  nameField_ = new QLineEdit(this);
  nameField_->setObjectName("record-folder-name-field");
  nameField_->setPlaceholderText(qtText(strings_, StringKey::recordFolderNameField));
  nameField_->setAccessibleName(qtText(strings_, StringKey::recordFolderNameField));
  column->addWidget(nameField_);

  errorLine_ = new QLabel(this);
  errorLine_->setObjectName("record-folder-name-error");
  errorLine_->setWordWrap(true);
  QPalette errorColours = errorLine_->palette();
  errorColours.setColor(QPalette::WindowText, palette.error());
  errorLine_->setPalette(errorColours);
  errorLine_->hide();
  column->addWidget(errorLine_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(qtText(strings_, StringKey::cancel), this);
  cancel_->setObjectName("record-folder-name-cancel");
  // Push buttons in a dialog are auto-default, so a focused Cancel would take Return for itself.
  // Switched off, Return stays with the confirm button.
  cancel_->setAutoDefault(false);
  buttons->addWidget(cancel_);
  confirm_ = new QPushButton(qtText(confirmationTitle), this);
  confirm_->setObjectName("record-folder-name-confirm");
  // QDialog clicks its default button when Return reaches it, which is how Return in the name
  // field submits. While the button is disabled that click does not happen.
  confirm_->setDefault(true);
  confirm_->setStyleSheet("QPushButton { background: #ff9500; color: black; border-radius: 5px; padding: 4px 12px; }"
                          "QPushButton:disabled { background: #ffc880; color: #555555; }");
  buttons->addWidget(confirm_);
  column->addLayout(buttons);

  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { sheet_.reject(); });
  QObject::connect(confirm_, &QPushButton::clicked, this, [this] { submit(); });
  // Escape and the window's close go through the sheet's filter.
  sheet_.installEventFilter(this);
  auto* host = new QVBoxLayout(&sheet_);
  host->setContentsMargins(0, 0, 0, 0);
  // The sheet takes the height its wrapped lines need, also when a line
  // appears later.
  host->setSizeConstraint(QLayout::SetFixedSize);
  host->addWidget(this);
  sheet_.setWindowTitle(qtText(title));
  nameField_->setFocus();
}

// The flag is set before the task is spawned, so a second call ends at the first line. Of the two
// outcomes only a failure clears it again.
void RecordFolderNameSheet::submit() {
  if (isSubmitting_) return;
  isSubmitting_ = true;
  syncControls();
  // Read before the task starts: the field stays editable during the call, and later typing must
  // not change the name that is sent.
  std::string name = nameField_->text().toStdString();
  (void)spawn(TaskPriority::userInitiated, MainActor::executor(),
              [self = QPointer<RecordFolderNameSheet>(this), confirm = onConfirm_, name]() -> Task<void> {
                // A handler cannot contain `co_await`, so the catch blocks only note the kind of
                // error and the hop to the main actor follows after them.
                std::optional<SubmissionError> failure;
                try {
                  co_await confirm(name);
                } catch (const RecordFolderActionsError& error) {
                  // Only an invalid name is told apart. Other errors of this type count as
                  // persistence failures, like anything else the callback throws.
                  failure = error.errorCase() == RecordFolderActionsError::Case::invalidName
                                ? SubmissionError::invalidName
                                : SubmissionError::persistence;
                } catch (...) {
                  failure = SubmissionError::persistence;
                }
                co_await hopTo(MainActor::executor());
                // Checked after the hop, with no suspension between the check and the use, so the
                // sheet cannot be destroyed in between by other work on the main actor.
                if (!self) co_return;
                if (!failure) {
                  // Stays submitting: the sheet is gone.
                  self->sheet_.accept();
                  co_return;
                }
                self->finishFailed(*failure);
              });
}

// Clears the flag before `syncControls`, which would otherwise leave the buttons disabled. The
// line stays up during the next attempt, and another failure replaces its text.
void RecordFolderNameSheet::finishFailed(SubmissionError error) {
  submissionError_ = error;
  isSubmitting_ = false;
  errorLine_->setText(qtText(strings_, error == SubmissionError::invalidName ? StringKey::invalidRecordFolderName
                                                                             : StringKey::recordFolderPersistenceFailure));
  errorLine_->setAccessibleName(errorLine_->text());
  errorLine_->show();
  syncControls();
}

void RecordFolderNameSheet::syncControls() {
  confirm_->setEnabled(!isSubmitting_);
  cancel_->setEnabled(!isSubmitting_);
}

// Acts only while a submission runs; at other times Close and Escape reach the dialog and dismiss
// it as usual.
bool RecordFolderNameSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &sheet_ && isSubmitting_) {
    if (event->type() == QEvent::Close) {
      // The ignored event makes the close fail; returning true keeps the dialog from processing
      // it.
      event->ignore();
      return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace korvello
