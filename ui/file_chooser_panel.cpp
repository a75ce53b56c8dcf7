/*
 * Runs one Qt file dialog at a time and turns its closing into one call of the caller's
 * completion: accepting, cancelling and cancel() all end in the handler that open() connects to
 * finished.
 */
#include "ui/file_chooser_panel.h"

#include <QDir>
#include <QFileDialog>

namespace korvello {

FileChooserPanel::~FileChooserPanel() {
  // reject() emits finished at once, so the completion runs here while the panel still exists. If
  // it opens another panel, dialog_ is set again, and the block below drops that dialog without a
  // callback.
  cancel();
  // The owner goes: its completion must not run against it later.
  if (dialog_) {
    QObject::disconnect(dialog_, nullptr, nullptr, nullptr);
    dialog_->deleteLater();
  }
}

bool FileChooserPanel::open(QWidget* parent, const FileChooserOptions& options, Completion completion) {
  if (dialog_) return false;
  auto* dialog = new QFileDialog(parent, options.title, QDir::homePath());
  dialog->setObjectName("file-chooser-panel");
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(options.multipleFiles ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (!options.acceptLabel.isEmpty()) dialog->setLabelText(QFileDialog::Accept, options.acceptLabel);
  if (!options.nameFilters.isEmpty()) dialog->setNameFilters(options.nameFilters);
  dialog_ = dialog;
  // The dialog is also the connection's context, so the handler goes with it. A result other than
  // Accepted leaves paths empty.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [this, dialog, completion = std::move(completion)](int result) {
                     std::vector<std::string> paths;
                     if (result == QDialog::Accepted) {
                       for (const QString& file : dialog->selectedFiles()) paths.push_back(file.toStdString());
                     }
                     // Cleared before the completion, which may open the next panel.
                     if (dialog_ == dialog) dialog_ = nullptr;
                     dialog->deleteLater();
                     if (completion) completion(std::move(paths));
                   });
  dialog->open();
  return true;
}

void FileChooserPanel::cancel() {
  if (dialog_) dialog_->reject();
}

}  // namespace korvello
