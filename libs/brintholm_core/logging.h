// `Logging`: the one logger of BrintholmCore and the libraries built on it.
// A process-wide level (starting at `none`: nothing is logged until a
// library configuration raises it) and an optional callback. A message that
// passes the level goes to the callback when one is installed, else to the
// system log (core/log: subsystem the main bundle's identifier, category
// "Brintholm", public text); never to both.
//
//   Logging::updateLogLevel(Logging::LogLevel::info);
//   Logging::info("Loaded", modelName, "in", seconds, "s");  // "Loaded tiny in 1.5 s"
//
// Thread rule: any thread may log or change the settings. The lock guards
// only the level and the callback, for one read or one write; items are
// formatted and the callback runs after it is released, so a callback may
// log or change the level itself. The callback runs on the logging thread.
// Ownership rule: `shared()` lives until the process ends.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/concurrency/unfair_lock.h"

namespace brintholm {

// The system log's message types.
enum class OSLogType { debug, info, error, fault, defaultType };

namespace logging_detail {

// An item as string interpolation shows it: texts as they are, numbers in
// their shortest form (a floating value always shows a fraction or an
// exponent: 1.0, 2.5, 1e-05), booleans as true or false.
std::string describeFloating(double value, bool singlePrecision);

template <class T>
std::string describe(const T& item) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return item ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<D>) {
    return describeFloating(static_cast<double>(item), std::is_same_v<D, float>);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(item));
  } else {
    return fmt::format("{}", item);
  }
}

}  // namespace logging_detail

class Logging {
public:
  enum class LogLevel : int { debug = 1, info = 2, error = 3, none = 4 };
  // Exactly 1 to 4 give a level.
  static std::optional<LogLevel> logLevel(int rawValue);

  using LoggingCallback = std::function<void(const std::string& message)>;

  // How items are joined: every caller passes a single space and no terminator.
  struct Format {
    std::string_view separator = " ";
    std::optional<std::string_view> terminator;
  };

  static Logging& shared();

  LogLevel logLevel() const;
  void setLogLevel(LogLevel level);
  LoggingCallback loggingCallback() const;
  // An empty function removes the callback.
  void setLoggingCallback(LoggingCallback callback);
  // In-place changes: read under the lock, change unlocked, write under the lock.
  void modifyLogLevel(const std::function<void(LogLevel&)>& change);
  void modifyLoggingCallback(const std::function<void(LoggingCallback&)>& change);

  bool isLoggingEnabled() const;
  bool isLoggingEnabled(LogLevel level) const;

  // Logs the items joined by the separator, plus the terminator, at `type`.
  // A message the level filters out is never formatted.
  template <class... Items>
  void log(OSLogType type, Format format, const Items&... items) {
    auto settings = passingSettings(type);
    if (!settings) return;
    std::string text;
    bool first = true;
    auto append = [&](const std::string& piece) {
      if (!first) text += format.separator;
      text += piece;
      first = false;
    };
    (append(logging_detail::describe(items)), ...);
    if (format.terminator) text += *format.terminator;
    deliver(type, *settings, text);
  }

  template <class... Items>
  static void debug(const Items&... items) { shared().log(OSLogType::debug, {}, items...); }
  template <class... Items>
  static void info(const Items&... items) { shared().log(OSLogType::info, {}, items...); }
  template <class... Items>
  static void error(const Items&... items) { shared().log(OSLogType::error, {}, items...); }

  static bool sharedLoggingEnabled() { return shared().isLoggingEnabled(); }
  static bool sharedLoggingEnabled(LogLevel level) { return shared().isLoggingEnabled(level); }
  static void updateLogLevel(LogLevel level) { shared().setLogLevel(level); }
  static void updateCallback(LoggingCallback callback) { shared().setLoggingCallback(std::move(callback)); }

  // Resident memory of the process in whole megabytes (2^20 bytes); 0 when
  // it cannot be read.
  static std::uint64_t getMemoryUsage();
  // Logs "<message> - Memory usage: <n> MB" at debug.
  static void logCurrentMemoryUsage(std::string_view message);
  // "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%" of the duration in
  // milliseconds, the runs, the milliseconds per run (0 without runs) and the
  // share of the full pipeline's milliseconds.
  static std::string formatTimeWithPercentage(double seconds, double runs, double fullPipelineMilliseconds);

  // The unified-log labels: the main bundle's identifier (else
  // "com.brintholm.brintholmcore") and "Brintholm".
  static const std::string& subsystem();
  static constexpr std::string_view kCategory = "Brintholm";

private:
  struct State {
    LogLevel logLevel = LogLevel::none;
    LoggingCallback loggingCallback;
  };

  Logging() = default;
  State snapshot() const;
  // The pair read in one critical section when a message of `type` passes it.
  std::optional<State> passingSettings(OSLogType type) const;
  void deliver(OSLogType type, const State& settings, const std::string& text) const;

  mutable korvello::UnfairLock lock_;
  State state_;  // guarded by lock_
};

}  // namespace brintholm
