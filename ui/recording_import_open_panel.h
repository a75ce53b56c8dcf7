// `RecordingImportOpenPanel`: the window's chooser of one media file to
// import, over `FileChooserPanel` (Qt's own file dialog, one existing file;
// its filters only narrow what the dialog lists: the import checks the file). It can be closed from outside
// (`cancelAndWait`), as the window's close and the application's quit do.
//
//   std::optional<std::string> file = co_await panel.chooseFile(title, prompt);
//   co_await panel.cancelAndWait();  // elsewhere: closes it, returns once closed
//
// At most one panel shows: a second `chooseFile` meanwhile gets none and
// leaves the first alone. Waiters of `cancelAndWait` resume in the order they
// came, after the panel's own `chooseFile` has its answer.
//
// It is the import workflow's file chooser: `attachRecordingImport` makes
// one for the window's workflow, `recordingImportOpenPanel` finds it again.
//
// Main actor only. Ownership rule: the parent widget must outlive a showing
// panel; destroying the wrapper closes it.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"
#include "domain/settings/app_strings.h"
#include "presentation/recording_import_workflow.h"
#include "ui/file_chooser_panel.h"

class QFileDialog;

namespace korvello {

// The panel's filters: the audio and video files ffmpeg reads (by their
// usual extensions, in either case), then every file.
QStringList recordingImportNameFilters(const AppStrings& strings);

class RecordingImportOpenPanel final : public RecordingImportFileChooser {
public:
  explicit RecordingImportOpenPanel(QWidget* parent = nullptr) : parent_(parent) {}
  // A showing panel closes as cancelled.
  ~RecordingImportOpenPanel() override { panel_.cancel(); }
  RecordingImportOpenPanel(const RecordingImportOpenPanel&) = delete;
  RecordingImportOpenPanel& operator=(const RecordingImportOpenPanel&) = delete;

  void setParent(QWidget* parent) { parent_ = parent; }
  // The chosen file's path; none when cancelled or when a panel shows already.
  Task<std::optional<std::string>> chooseFile(QString title, QString prompt, QStringList nameFilters = {});
  // The import's title, prompt and filters.
  Task<std::optional<std::string>> chooseFile(AppStrings strings) override;
  Task<void> cancelAndWait() override;
  bool isShowing() const { return panel_.isOpen(); }
  // The showing dialog, else null.
  QFileDialog* dialog() const { return panel_.dialog(); }

private:
  void finished(std::optional<std::string> file);

  QPointer<QWidget> parent_;
  // Declared before the panel: its completion, which reads them, may run
  // while the panel is destroyed.
  std::optional<CheckedContinuation<std::optional<std::string>>> chooser_;
  std::vector<CheckedContinuation<bool>> cancellationWaiters_;
  FileChooserPanel panel_;
};

// Makes the window's open panel and attaches the import workflow over it
// and the state's recording import; nothing when the state has none.
// Called once, right after the state is made.
void attachRecordingImport(ContentViewState& state);
// The open panel of the workflow attached to the state, else null.
RecordingImportOpenPanel* recordingImportOpenPanel(const ContentViewState& state);

}  // namespace korvello
