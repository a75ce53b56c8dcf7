// The logger: subsystem ("com.korvello.<Area>"), one category per class, and
// levels. Lines go to every installed sink; by default standard error. The
// application also mirrors notice and above into the system journal (syslog).
//
//   static const korvello::Logger log("com.korvello.Storage", "RecordFileService");
//   log.error("Could not publish {}: {}", path, error.what());
//
// Thread-safe: sinks are called synchronously on the logging thread, under the
// registry's lock; a sink must be thread-safe and must not log itself. Never
// log from a real-time audio callback.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

namespace korvello {

enum class LogLevel { debug = 0, info = 1, notice = 2, error = 3, fault = 4 };

std::string_view logLevelName(LogLevel level);

// Whether a message may be kept where it outlives the process. The journal
// receives "<private>" in place of a private message; standard error and
// sinks get the text.
enum class LogPrivacy { publicText, privateText };

struct LogRecord {
  LogLevel level;
  std::string_view subsystem;
  std::string_view category;
  std::string_view message;
  LogPrivacy privacy = LogPrivacy::publicText;
};

// The text the journal receives for a record.
std::string journalEntryText(const LogRecord& record);

class LogSink {
public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

// Installs a sink (kept alive by the registry until removed); returns a token for removal.
using LogSinkToken = std::shared_ptr<LogSink>;
void addLogSink(LogSinkToken sink);
void removeLogSink(const LogSinkToken& sink);
// Lines below this level are dropped before formatting. Default: info, or the
// level named by the environment variable KORVELLO_LOG_LEVEL.
void setMinimumLogLevel(LogLevel level);
LogLevel minimumLogLevel();
// Standard error is on by default; tests that capture may switch it off.
void setStandardErrorLogging(bool enabled);
// Mirrors notice, error and fault lines into the system log (the journal).
void enableSystemJournalLogging(const char* identity);

class Logger {
public:
  Logger(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  template <typename... Args>
  void debug(fmt::format_string<Args...> f, Args&&... args) const { log(LogLevel::debug, f, std::forward<Args>(args)...); }
  template <typename... Args>
  void info(fmt::format_string<Args...> f, Args&&... args) const { log(LogLevel::info, f, std::forward<Args>(args)...); }
  template <typename... Args>
  void notice(fmt::format_string<Args...> f, Args&&... args) const { log(LogLevel::notice, f, std::forward<Args>(args)...); }
  template <typename... Args>
  void error(fmt::format_string<Args...> f, Args&&... args) const { log(LogLevel::error, f, std::forward<Args>(args)...); }
  template <typename... Args>
  void fault(fmt::format_string<Args...> f, Args&&... args) const { log(LogLevel::fault, f, std::forward<Args>(args)...); }

  template <typename... Args>
  void log(LogLevel level, fmt::format_string<Args...> f, Args&&... args) const {
    if (level < minimumLogLevel()) return;
    emit(level, fmt::format(f, std::forward<Args>(args)...));
  }

  void emit(LogLevel level, std::string_view message, LogPrivacy privacy = LogPrivacy::publicText) const;

private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace korvello
