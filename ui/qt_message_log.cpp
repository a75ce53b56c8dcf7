#include "ui/qt_message_log.h"

#include <QtGlobal>

#include <QString>

#include <string>

namespace korvello {

namespace {

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const std::string message = text.toStdString();
  const LogLevel level = qtMessageLogLevel(type, message);
  if (level < minimumLogLevel()) return;
  const char* category = context.category != nullptr ? context.category : "default";
  Logger("com.korvello.Qt", category).emit(level, message);
}

}  // namespace

LogLevel qtMessageLogLevel(int type, std::string_view message) {
  // Leading spaces and all: the font database indents the line.
  if (message.find("OpenType support missing for ") != std::string_view::npos) return LogLevel::debug;
  switch (static_cast<QtMsgType>(type)) {
    case QtDebugMsg: return LogLevel::debug;
    case QtInfoMsg: return LogLevel::info;
    // Qt warns of what it works around (no runtime directory, a missing
    // session service): the application goes on, as after a notice.
    case QtWarningMsg: return LogLevel::notice;
    case QtCriticalMsg: return LogLevel::error;
    case QtFatalMsg: return LogLevel::fault;
  }
  return LogLevel::notice;
}

void installQtMessageLog() {
  static const bool installed = [] {
    qInstallMessageHandler(logQtMessage);
    return true;
  }();
  (void)installed;
}

}  // namespace korvello
