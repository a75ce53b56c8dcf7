/*
 * Puts text on a clipboard chosen once, at construction, so without an argument the Qt application
 * must already exist.
 */
#include "ui/app_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace korvello {

AppPasteboard::AppPasteboard(QClipboard* clipboard)
    : clipboard_(clipboard != nullptr ? clipboard : QGuiApplication::clipboard()) {}

void AppPasteboard::copy(const QString& text) {
  clipboard_->clear();
  clipboard_->setText(text);
}

}  // namespace korvello
