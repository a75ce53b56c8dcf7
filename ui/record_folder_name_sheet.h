// `RecordFolderNameSheet`: the content of the window-modal sheet that asks
// for a new folder's name. It hands the name, as typed, to the confirmation
// callback, closes its dialog when the callback succeeds and shows an error
// line when it fails. While the call runs neither Cancel nor Escape closes
// the sheet: a late success would otherwise create a folder the user
// cancelled, and a late failure would be lost.
//
// Main actor only. Ownership rule: a child of the dialog it fills; the
// confirmation task holds it weakly.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "domain/settings/app_strings.h"
#include "ui/app_palette.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvello {

class RecordFolderNameSheet final : public QWidget {
public:
  enum class SubmissionError { invalidName, persistence };
  // Returning normally means the folder exists.
  using Confirm = std::function<Task<void>(std::string name)>;

  RecordFolderNameSheet(QDialog& sheet, std::string title, std::string confirmationTitle,
                        std::optional<std::string> parentPath, AppStrings strings, const AppPalette& palette,
                        Confirm onConfirm);

  // The confirm button and Return: one call at a time.
  void submit();
  bool isSubmitting() const { return isSubmitting_; }
  const std::optional<SubmissionError>& submissionError() const { return submissionError_; }

  QLineEdit* nameField() const { return nameField_; }
  QLabel* parentPathLabel() const { return parentPath_; }
  QLabel* errorLine() const { return errorLine_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* confirmButton() const { return confirm_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void finishFailed(SubmissionError error);
  void syncControls();

  QDialog& sheet_;
  AppStrings strings_;
  Confirm onConfirm_;
  bool isSubmitting_ = false;
  std::optional<SubmissionError> submissionError_;
  QLineEdit* nameField_ = nullptr;
  QLabel* parentPath_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

}  // namespace korvello
