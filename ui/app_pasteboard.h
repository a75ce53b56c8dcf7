// `AppPasteboard`: the one way views copy text. Each copy clears the
// clipboard first, so only the latest text is offered.
//
// Main actor only. Ownership rule: the clipboard (the application's) must
// outlive it.
#pragma once

#include <QString>

class QClipboard;

namespace korvello {

class AppPasteboard {
public:
  // Null: the application's clipboard.
  explicit AppPasteboard(QClipboard* clipboard = nullptr);

  void copy(const QString& text);

private:
  QClipboard* clipboard_;
};

}  // namespace korvello
