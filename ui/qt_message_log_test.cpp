#include "ui/qt_message_log.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QtGlobal>

#include "core/testing/capturing_log_sink.h"

namespace korvello {
namespace {

Q_LOGGING_CATEGORY(lcTestDisplay, "qt.test.display")

// Qt's messages reach the application's logger under their category; the
// font database's per-family fallback reports stay below the default level.
TEST(QtMessageLogTest, QtMessagesAreLoggedAndTheFontFallbackReportsAreNot) {
  installQtMessageLog();
  testing::CapturingLogSink log;
  const LogLevel level = minimumLogLevel();
  setMinimumLogLevel(LogLevel::info);
  setStandardErrorLogging(false);
  qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'");
  qCWarning(lcTestDisplay, "no screen");
  for (int script : {12, 14, 16, 17}) qWarning("  OpenType support missing for \"DejaVu Sans\", script %d", script);
  setStandardErrorLogging(true);
  setMinimumLogLevel(level);

  const std::vector<testing::CapturedLogLine> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].subsystem, "com.korvello.Qt");
  EXPECT_EQ(lines[0].category, "default");
  EXPECT_EQ(lines[0].level, LogLevel::notice);
  EXPECT_NE(lines[0].message.find("XDG_RUNTIME_DIR"), std::string::npos);
  EXPECT_EQ(lines[1].category, "qt.test.display");
  EXPECT_FALSE(log.contains("OpenType"));

  EXPECT_EQ(qtMessageLogLevel(QtCriticalMsg, "broken"), LogLevel::error);
  EXPECT_EQ(qtMessageLogLevel(QtDebugMsg, "detail"), LogLevel::debug);
}

}  // namespace
}  // namespace korvello
