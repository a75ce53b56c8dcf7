/*
 * Carries a message from the level filter to its destination and supplies the memory and timing
 * lines. The level and the callback live in one process-wide state behind a lock. A message first
 * takes a copy of both, is formatted only if its type passes, and is then delivered with that same
 * copy, so a change made meanwhile affects later messages only. Types are mapped twice, once to
 * decide whether a message passes and once to label it in the system log.
 */
#include "libs/brintholm_core/logging.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <utility>

#include "core/log.h"
#include "platform/bundle/bundle.h"

namespace brintholm {

namespace logging_detail {

// A float is formatted as a float because widening it first would expose extra digits: 1e-05f
// would print as roughly 9.99999975e-06. A result such as 1 gains ".0", while one with a point or
// an exponent stays as it is. Infinities and NaN contain neither, so the finite test keeps them
// from becoming "inf.0".
std::string describeFloating(double value, bool singlePrecision) {
  std::string text = singlePrecision ? fmt::format("{}", static_cast<float>(value)) : fmt::format("{}", value);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace logging_detail

namespace {

// The filter has fewer steps than the message types: a fault counts as an error and a default
// message as info. Leaving out a default label lets the compiler warn when a new type is not
// handled.
Logging::LogLevel messageLevel(OSLogType type) {
  switch (type) {
    case OSLogType::debug: return Logging::LogLevel::debug;
    case OSLogType::info: return Logging::LogLevel::info;
    case OSLogType::error:
    case OSLogType::fault: return Logging::LogLevel::error;
    case OSLogType::defaultType: break;
  }
  return Logging::LogLevel::info;
}

// Used only to label a message that has already passed, so here fault and error stay distinct and
// a default message becomes a notice.
korvello::LogLevel systemLevel(OSLogType type) {
  switch (type) {
    case OSLogType::debug: return korvello::LogLevel::debug;
    case OSLogType::info: return korvello::LogLevel::info;
    case OSLogType::error: return korvello::LogLevel::error;
    case OSLogType::fault: return korvello::LogLevel::fault;
    case OSLogType::defaultType: break;
  }
  return korvello::LogLevel::notice;
}

}  // namespace

std::optional<Logging::LogLevel> Logging::logLevel(int rawValue) {
  // The cast accepts any int, so without this check 0 or 5 would become a level that has no
  // enumerator.
  if (rawValue < 1 || rawValue > 4) return std::nullopt;
  return static_cast<LogLevel>(rawValue);
}

Logging& Logging::shared() {
  // Never destroyed: objects torn down after main may still log.
  static Logging* const instance = new Logging();
  return *instance;
}

// Both fields are copied under one lock; two separate getter calls could pair an old level with a
// new callback.
Logging::State Logging::snapshot() const {
  std::lock_guard guard(lock_);
  return state_;
}

Logging::LogLevel Logging::logLevel() const {
  std::lock_guard guard(lock_);
  return state_.logLevel;
}

void Logging::setLogLevel(LogLevel level) {
  std::lock_guard guard(lock_);
  state_.logLevel = level;
}

// No lock is held while change runs, so it may use the logger itself. If it throws, the setter is
// not reached and the old level stays.
void Logging::modifyLogLevel(const std::function<void(LogLevel&)>& change) {
  LogLevel level = logLevel();
  change(level);
  setLogLevel(level);
}

void Logging::modifyLoggingCallback(const std::function<void(LoggingCallback&)>& change) {
  LoggingCallback callback = loggingCallback();
  change(callback);
  setLoggingCallback(std::move(callback));
}

Logging::LoggingCallback Logging::loggingCallback() const {
  std::lock_guard guard(lock_);
  return state_.loggingCallback;
}

// A thread that copied the settings earlier may still call the old callback after this returns, so
// its captures must stay valid until such calls finish.
void Logging::setLoggingCallback(LoggingCallback callback) {
  LoggingCallback old;
  {
    std::lock_guard guard(lock_);
    old = std::exchange(state_.loggingCallback, std::move(callback));
  }
  // The old callback's captures are released outside the lock.
}

bool Logging::isLoggingEnabled() const { return logLevel() != LogLevel::none; }

bool Logging::isLoggingEnabled(LogLevel level) const {
  const LogLevel current = logLevel();
  // The explicit test for none matters when none is also the argument, since none >= none would
  // hold. At info (2), error (3) passes and debug (1) does not.
  return current != LogLevel::none && level >= current;
}

std::optional<Logging::State> Logging::passingSettings(OSLogType type) const {
  State settings = snapshot();
  if (settings.logLevel == LogLevel::none || messageLevel(type) < settings.logLevel) return std::nullopt;
  return settings;
}

void Logging::deliver(OSLogType type, const State& settings, const std::string& text) const {
  if (settings.loggingCallback) {
    settings.loggingCallback(text);
    return;
  }
  // Built on the first message that reaches this point and reused afterwards.
  static const korvello::Logger systemLog(subsystem(), std::string(kCategory));
  const korvello::LogLevel level = systemLevel(type);
  // The library's level has filtered already; the system log's own minimum comes second.
  if (level < korvello::minimumLogLevel()) return;
  systemLog.emit(level, text, korvello::LogPrivacy::publicText);
}

const std::string& Logging::subsystem() {
  static const std::string name = korvello::Bundle::main().bundleIdentifier().value_or("com.brintholm.brintholmcore");
  return name;
}

std::uint64_t Logging::getMemoryUsage() {
  // The second field of statm is the resident set in pages.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  // The first field is read only to get to the second.
  if (!(statm >> size >> resident)) return 0;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1, which the unsigned conversion below would turn into a huge
  // factor.
  if (pageSize <= 0) return 0;
  // Integer division rounds down: 25700 pages of 4096 bytes are 105267200 bytes, reported as 100.
  return resident * static_cast<std::uint64_t>(pageSize) / 1048576u;
}

void Logging::logCurrentMemoryUsage(std::string_view message) {
  // The reading is taken before the level is checked, so it costs a file read even when debug
  // messages are filtered out.
  const std::uint64_t megabytes = getMemoryUsage();
  debug(message, "- Memory usage:", megabytes, "MB");
}

std::string Logging::formatTimeWithPercentage(double seconds, double runs, double fullPipelineMilliseconds) {
  // The duration arrives in seconds but the pipeline total in milliseconds, so the duration is
  // converted before the two are compared.
  const double milliseconds = seconds * 1000;
  const double perRun = runs > 0 ? milliseconds / runs : 0;
  const double percentage = milliseconds / fullPipelineMilliseconds * 100;
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", milliseconds, runs, perRun,
                percentage);
  return buffer;
}

}  // namespace brintholm
