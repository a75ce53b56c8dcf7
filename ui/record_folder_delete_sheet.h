// `RecordFolderDeleteSheet`: the content of the window-modal sheet that
// confirms the deletion of a folder with everything below it, runs the
// deletion through its callback and, when the deletion does not finish,
// stays open with how many records went (added up over the attempts) and
// how many remain. Focus starts on Cancel, Return never deletes, and while
// the deletion runs nothing closes the sheet.
//
// Main actor only. Ownership rule: a child of the dialog it fills; the
// deletion task holds it weakly.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "domain/settings/app_strings.h"
#include "records/directory/record_folder_deletion_result.h"
#include "ui/app_palette.h"

class QDialog;
class QLabel;
class QPushButton;

namespace korvello {

class RecordFolderDeleteSheet final : public QWidget {
public:
  enum class Action { cancel, delete_ };
  // Never throws.
  using Delete = std::function<Task<RecordFolderDeletionResult>()>;

  RecordFolderDeleteSheet(QDialog& sheet, std::string folderName, AppStrings strings, bool hasActiveRecording,
                          const AppPalette& palette, Delete onDelete);

  void runDeletion();
  bool isDeleting() const { return isDeleting_; }
  std::int64_t deletedRecordCount() const { return deletedRecordCount_; }
  const std::optional<std::int64_t>& remainingRecordCount() const { return remainingRecordCount_; }
  const std::optional<RecordFolderDeletionResult::Failure>& failureReason() const { return failureReason_; }
  // The failure line the sheet shows now; empty without one.
  std::string failureMessage() const;

  QLabel* titleLabel() const { return title_; }
  QLabel* activeReasonLine() const { return activeReason_; }
  QLabel* resultLine() const { return result_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* deleteButton() const { return delete_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void syncControls();

  QDialog& sheet_;
  AppStrings strings_;
  bool hasActiveRecording_;
  Delete onDelete_;
  bool isDeleting_ = false;
  std::int64_t deletedRecordCount_ = 0;
  std::optional<std::int64_t> remainingRecordCount_;
  std::optional<RecordFolderDeletionResult::Failure> failureReason_;
  QLabel* title_ = nullptr;
  QLabel* activeReason_ = nullptr;
  QLabel* result_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* delete_ = nullptr;
};

}  // namespace korvello
