#include "ui/record_title_editor.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include "ui/main_window_titlebar.h"
#include "ui/qt_text.h"

namespace korvello {

namespace {

// The line edit's own margin around its text on each side.
constexpr int kTitleEditorInnerMargin = 2;

}  // namespace

RecordTitleEditor::RecordTitleEditor(QWidget* parent) : QLineEdit(parent) {
  setObjectName("record-title");
  setFrame(false);
  QFont titleFont = font();
  titleFont.setPointSize(15);
  titleFont.setWeight(QFont::DemiBold);
  setFont(titleFont);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  // The field is a control of the title bar, not a place to drag the window.
  new MainWindowTitlebarControlMarker(this, MainWindowTitlebarControlShape::rectangle);
  QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { userChanged(text); });
  QObject::connect(this, &QLineEdit::textChanged, this, [this] { updateGeometry(); });
}

void RecordTitleEditor::setTitle(const std::string& text) {
  text_ = text;
  const QString shown = qtText(text);
  if (this->text() != shown) setText(shown);
}

void RecordTitleEditor::setTitlePlaceholder(const QString& placeholder) {
  setPlaceholderText(placeholder);
  setAccessibleName(placeholder);
  updateGeometry();
}

void RecordTitleEditor::setRenameRequest(int request) {
  if (request == renameRequest_) return;
  renameRequest_ = request;
  setFocus(Qt::OtherFocusReason);
  selectAll();
}

void RecordTitleEditor::userChanged(const QString& text) {
  std::string next = text.toStdString();
  if (next == text_) return;
  if (!titleBeforeEditing_) titleBeforeEditing_ = text_;
  text_ = next;
  if (onTextChange) onTextChange(next);
}

void RecordTitleEditor::endEditing() {
  if (!titleBeforeEditing_) return;
  titleBeforeEditing_.reset();
  if (onCommit) onCommit();
}

void RecordTitleEditor::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  endEditing();
}

void RecordTitleEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Leaving the field commits; done here too, for a field that lost its
    // window's focus already.
    endEditing();
    clearFocus();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    if (titleBeforeEditing_) {
      std::string before = std::move(*titleBeforeEditing_);
      titleBeforeEditing_.reset();
      if (onCancel) onCancel(before);
    }
    clearFocus();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

int RecordTitleEditor::idealTextWidth() const {
  const QString measured = text().isEmpty() ? placeholderText() : text();
  // Measured once a text: a layout asks for the hints several times a key,
  // and each measuring shapes the whole title.
  if (!measuredWidth_ || measured != measuredText_ || font() != measuredFont_) {
    measuredText_ = measured;
    measuredFont_ = font();
    measuredWidth_ = fontMetrics().horizontalAdvance(measured) + 2;
  }
  return *measuredWidth_;
}

QSize RecordTitleEditor::sizeHint() const {
  QSize size = QLineEdit::sizeHint();
  const QMargins margins = textMargins() + contentsMargins();
  size.setWidth(idealTextWidth() + 2 * kTitleEditorInnerMargin + margins.left() + margins.right());
  return size;
}

QSize RecordTitleEditor::minimumSizeHint() const {
  QSize size = QLineEdit::minimumSizeHint();
  size.setWidth(std::min(size.width(), sizeHint().width()));
  return size;
}

}  // namespace korvello
