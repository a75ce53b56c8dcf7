// `RecordTitleEditor`: the record's title as a one-line field in the title
// bar, as wide as its text (the placeholder when empty) plus 2 points, up
// to the width it is offered. It remembers the title as it was before the
// first change of an edit, reports every change, commits when it loses the
// focus after a change (Return leaves the field), and hands the remembered
// title back through `onCancel` on Escape without putting it back itself:
// restoring and saving are the owner's business. Focusing and leaving the
// field without a change reports nothing.
//
// Main actor only.
#pragma once

#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>

namespace korvello {

class RecordTitleEditor final : public QLineEdit {
public:
  explicit RecordTitleEditor(QWidget* parent = nullptr);

  std::function<void(const std::string&)> onTextChange;
  std::function<void()> onCommit;
  std::function<void(const std::string&)> onCancel;

  // The owner's text; no callback runs. The remembered title stays.
  void setTitle(const std::string& text);
  // Also the field's accessible name and what it measures when empty.
  void setTitlePlaceholder(const QString& placeholder);
  // Any new value asks for the keyboard focus; the same value does nothing.
  void setRenameRequest(int request);
  bool isEditing() const { return titleBeforeEditing_.has_value(); }

  // The width of the measured text plus 2 points, without the field's frame.
  int idealTextWidth() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void userChanged(const QString& text);
  void endEditing();

  std::optional<std::string> titleBeforeEditing_;
  mutable QString measuredText_;
  mutable QFont measuredFont_;
  mutable std::optional<int> measuredWidth_;
  std::string text_;
  int renameRequest_ = 0;
};

}  // namespace korvello
