/*
 * Turns Qt's callback-driven file dialog into coroutines for choosing a file and for closing the
 * dialog from elsewhere. chooseFile() parks a continuation, opens the panel and sleeps until
 * finished() delivers a path or nothing. cancelAndWait() queues itself as a waiter, has the dialog
 * rejected and wakes from the same finished() call. Both hop to the main actor before touching the
 * shared panel and continuation state.
 */
#include "ui/recording_import_open_panel.h"

#include <QFileDialog>
#include <QMetaObject>
#include <QPointer>

#include <utility>

#include "core/concurrency/main_actor.h"
#include "ui/qt_text.h"

namespace korvello {

QStringList recordingImportNameFilters(const AppStrings& strings) {
  static const char* const kExtensions[] = {"3g2", "3gp", "aac",  "aif", "aiff", "amr", "ape", "avi", "caf",  "flac",
                                            "flv", "m2ts", "m4a", "m4v", "mka",  "mkv", "mov", "mp3", "mp4",  "mpeg",
                                            "mpg", "mts", "oga",  "ogg", "ogv",  "opus", "ts", "wav", "weba", "webm",
                                            "wma", "wmv"};
  QStringList patterns;
  for (const char* extension : kExtensions) patterns << QStringLiteral("*.") + QString::fromLatin1(extension);
  // The upper-case patterns cover systems where matching respects case: "mp3" gives both *.mp3 and
  // *.MP3.
  for (const char* extension : kExtensions) patterns << QStringLiteral("*.") + QString::fromLatin1(extension).toUpper();
  const QString media = QString::fromStdString(strings.text(StringKey::recordingImportMediaFilesFilter));
  const QString all = QString::fromStdString(strings.text(StringKey::recordingImportAllFilesFilter));
  // Qt reads the patterns in the parentheses as separated by spaces. The two-argument arg() fills
  // both places in one pass, so a percent sign in the translated name is not taken for a
  // placeholder.
  return {QStringLiteral("%1 (%2)").arg(media, patterns.join(' ')), QStringLiteral("%1 (*)").arg(all)};
}

Task<std::optional<std::string>> RecordingImportOpenPanel::chooseFile(QString title, QString prompt,
                                                                      QStringList nameFilters) {
  co_await hopTo(MainActor::executor());
  // Checked after the hop, so it reads the panel's state on the main actor.
  if (panel_.isOpen()) co_return std::nullopt;
  std::optional<std::string> file =
      co_await withCheckedContinuation<std::optional<std::string>>([&](CheckedContinuation<std::optional<std::string>> c) {
        const FileChooserOptions options{
            .title = title, .acceptLabel = prompt, .multipleFiles = false, .nameFilters = nameFilters};
        // Stored before open(), so the completion finds it however early it runs.
        chooser_ = c;
        if (!panel_.open(parent_.data(), options,
                         [this](std::vector<std::string> paths) {
                           finished(paths.empty() ? std::nullopt : std::optional(std::move(paths.front())));
                         })) {
          // When the panel did not open, the continuation is answered here. It is cleared first so
          // that finished() cannot resume it a second time.
          chooser_.reset();
          c.resume(std::nullopt);
        }
      });
  co_await hopTo(MainActor::executor());
  co_return file;
}

Task<std::optional<std::string>> RecordingImportOpenPanel::chooseFile(AppStrings strings) {
  co_return co_await chooseFile(qtText(strings, StringKey::recordingImportPanelTitle),
                                qtText(strings, StringKey::recordingImportConfirm),
                                recordingImportNameFilters(strings));
}

void RecordingImportOpenPanel::finished(std::optional<std::string> file) {
  // The chooser resumes first; the waiters are scheduled after it, in order,
  // so none of them sees the panel still showing.
  if (std::optional<CheckedContinuation<std::optional<std::string>>> chooser = std::exchange(chooser_, std::nullopt)) {
    chooser->resume(std::move(file));
  }
  // The list is moved out first, so a waiter added during the loop belongs to the next close and
  // does not disturb the iteration. Waiters also resume when the user picks a file, since that
  // closes the panel too.
  std::vector<CheckedContinuation<bool>> waiters = std::exchange(cancellationWaiters_, {});
  for (const CheckedContinuation<bool>& waiter : waiters) waiter.resume(true);
}

Task<void> RecordingImportOpenPanel::cancelAndWait() {
  co_await hopTo(MainActor::executor());
  if (!panel_.isOpen()) co_return;
  (void)co_await withCheckedContinuation<bool>([&](CheckedContinuation<bool> c) {
    cancellationWaiters_.push_back(c);
    // The panel closes from the event loop, as a click of its cancel button
    // would: callers that come meanwhile wait for the same close, and all
    // resume, in order, once the chooser has its answer.
    if (cancellationWaiters_.size() == 1) {
      // A guarded pointer, because the user may close the dialog before the queued call runs.
      QPointer<QFileDialog> dialog = panel_.dialog();
      QMetaObject::invokeMethod(
          dialog.data(), [dialog] { if (dialog) dialog->reject(); }, Qt::QueuedConnection);
    }
  });
  co_await hopTo(MainActor::executor());
}

void attachRecordingImport(ContentViewState& state) {
  attachRecordingImportWorkflow(state, std::make_shared<RecordingImportOpenPanel>());
}

RecordingImportOpenPanel* recordingImportOpenPanel(const ContentViewState& state) {
  RecordingImportWorkflow* workflow = recordingImportWorkflow(state);
  // Null in two cases: no workflow is attached, or its chooser is of another type.
  return workflow ? dynamic_cast<RecordingImportOpenPanel*>(&workflow->fileChooser()) : nullptr;
}

}  // namespace korvello
