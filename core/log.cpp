/*
 * Delivers log records to standard error, the system journal and the installed sinks, as switched
 * on in one process-wide registry. `emit` works under the registry's mutex, so the switches and
 * sinks cannot change halfway through a record. The minimum level is applied by `Logger::log`
 * before formatting; a direct call to `emit` skips it.
 */
#include "core/log.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace korvello {
namespace {

// Runs once, when the registry is first used. The name must match exactly: "debug" lowers the
// level, while "Debug" or an unknown name leaves it at info.
LogLevel initialLevel() {
  const char* env = std::getenv("KORVELLO_LOG_LEVEL");
  if (!env) return LogLevel::info;
  for (int i = 0; i <= 4; ++i) {
    if (logLevelName(static_cast<LogLevel>(i)) == env) return static_cast<LogLevel>(i);
  }
  return LogLevel::info;
}

struct Registry {
  std::mutex mutex;
  // Guarded by `mutex`.
  std::vector<LogSinkToken> sinks;
  bool standardError = true;
  bool journal = false;

  // Atomic rather than guarded, so a line below the level is dropped without taking the lock.
  std::atomic<int> minimum{static_cast<int>(initialLevel())};
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: loggers may run during static destruction
  return *r;
}

int syslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
  }
  return LOG_INFO;
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
  }
  return "info";
}

void addLogSink(LogSinkToken sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks.push_back(std::move(sink));
}

void removeLogSink(const LogSinkToken& sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Drops every entry for this sink, so one added twice is gone after one call.
  r.sinks.erase(std::remove(r.sinks.begin(), r.sinks.end(), sink), r.sinks.end());
}

void setMinimumLogLevel(LogLevel level) { registry().minimum.store(static_cast<int>(level)); }
LogLevel minimumLogLevel() { return static_cast<LogLevel>(registry().minimum.load(std::memory_order_relaxed)); }

void setStandardErrorLogging(bool enabled) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.standardError = enabled;
}

void enableSystemJournalLogging(const char* identity) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The system log may keep the `identity` pointer itself, so the text must outlive all logging.
  // Later calls leave the first identity in place.
  if (!r.journal) openlog(identity, LOG_PID, LOG_USER);
  r.journal = true;
}

std::string journalEntryText(const LogRecord& record) {
  const std::string_view message = record.privacy == LogPrivacy::privateText ? "<private>" : record.message;
  return fmt::format("{}:{} {}", record.subsystem, record.category, message);
}

void Logger::emit(LogLevel level, std::string_view message, LogPrivacy privacy) const {
  // The record holds views of the caller's text and this logger's names; a sink that keeps them
  // past `write` must copy them.
  LogRecord record{level, subsystem_, category_, message, privacy};
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.standardError) {
    std::string line = fmt::format("[{}] {}:{} {}\n", logLevelName(level), subsystem_, category_, message);
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
  if (r.journal && level >= LogLevel::notice) {
    const std::string entry = journalEntryText(record);
    // The fixed format keeps a percent sign in the entry from being read as a conversion.
    syslog(syslogPriority(level), "%s", entry.c_str());
  }
  for (auto& sink : r.sinks) sink->write(record);
}

}  // namespace korvello
