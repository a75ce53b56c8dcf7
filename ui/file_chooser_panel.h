// `FileChooserPanel`: the window's file chooser for files from disk: Qt's
// own (non-native) file dialog, opened with `open()` over a parent, with a
// completion that receives the chosen paths, or none when the user cancels
// it or `cancel()` closes it. At most one panel is open at a time.
//
//   panel.open(sheet, {.title = ..., .acceptLabel = ..., .multipleFiles = true,
//                      .nameFilters = {"Images (*.png *.jpg)"}},
//              [](std::vector<std::string> paths) { ... });
//
// The dialog is Qt's own so that it looks and behaves the same on every
// desktop and so that tests can drive it: `dialog()` is the open one.
//
// Main actor only; the completion runs there, once per opening. Ownership
// rule: the panel owns its dialog (a child of the parent, released after it
// closes); destroying the panel cancels a showing dialog first.
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace korvello {

struct FileChooserOptions {
  QString title;
  // The confirming button's text.
  QString acceptLabel;
  bool multipleFiles = false;
  QStringList nameFilters;
};

class FileChooserPanel {
public:
  using Completion = std::function<void(std::vector<std::string> paths)>;

  FileChooserPanel() = default;
  ~FileChooserPanel();
  FileChooserPanel(const FileChooserPanel&) = delete;
  FileChooserPanel& operator=(const FileChooserPanel&) = delete;

  // False, opening nothing, while a panel is already open.
  bool open(QWidget* parent, const FileChooserOptions& options, Completion completion);
  bool isOpen() const { return !dialog_.isNull(); }
  // Closes a showing panel as cancelled: its completion runs with no paths.
  void cancel();
  // The open dialog, else null.
  QFileDialog* dialog() const { return dialog_.data(); }

private:
  QPointer<QFileDialog> dialog_;
};

}  // namespace korvello
