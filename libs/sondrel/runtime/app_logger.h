// The Sondrel library's logger. Every component holds one `AppLogger` made
// with its category (as a rule its own type name) and either the process-wide
// default subsystem or one of its own.
//
//   const sondrel::AppLogger logger("ModelHub");
//   logger.warning("Download stalled");
//
// Each message goes to core/log (the "system log": its sinks, standard error
// and the journal) at the mapped level, marked private so the journal keeps
// "<private>" in its place. Warnings, errors and faults are also mirrored,
// byte-exact and whatever core/log's minimum level, to standard error by
// `LogConsole` as "[HH:mm:ss.SSS] [WARN] [Sondrel.<category>] <message>".
//
// Thread rule: an `AppLogger` is immutable and used from any thread; the
// default subsystem is guarded. Logging never throws and never fails the
// caller. Never log from a real-time audio callback.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"

namespace sondrel {

class AppLogger {
public:
  enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

  // Levels 0 to 5; any other value gives none.
  static std::optional<Level> levelFromRawValue(int rawValue);
  // The word of the mirrored line ("DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT").
  static std::string_view levelWord(Level level);
  // core/log's level for ours: warning and error share core's error level.
  static korvello::LogLevel systemLogLevel(Level level);

  // "com.quenmoor" until changed; read only when a logger is made without a subsystem.
  static std::string defaultSubsystem();
  static void setDefaultSubsystem(std::string subsystem);

  explicit AppLogger(std::string category);
  AppLogger(std::string subsystem, std::string category);

  const std::string& subsystem() const { return osLogger_.subsystem(); }
  const std::string& category() const { return osLogger_.category(); }

  void debug(std::string_view message) const { log(message, Level::debug); }
  void info(std::string_view message) const { log(message, Level::info); }
  void notice(std::string_view message) const { log(message, Level::notice); }
  void warning(std::string_view message) const { log(message, Level::warning); }
  void error(std::string_view message) const { log(message, Level::error); }
  void fault(std::string_view message) const { log(message, Level::fault); }

  void log(std::string_view message, Level level) const;

private:
  korvello::Logger osLogger_;
};

// The standard-error mirror. Stateless: every call formats its own line on
// the caller's thread and hands it to the kernel in one write(2).
class LogConsole {
public:
  // Writes one line to descriptor 2. When that fails, prints
  // "Failed to write to stderr: <reason>" on standard output instead.
  static void write(std::string_view message, AppLogger::Level level, std::string_view category);

  // The line for a moment given as wall-clock time, in the local time zone:
  // "[HH:mm:ss.SSS] [<word>] [Sondrel.<category>] <message>\n".
  static std::string line(std::string_view message, AppLogger::Level level, std::string_view category,
                          const std::timespec& wallTime);
};

}  // namespace sondrel
