#include "libs/sondrel/runtime/app_logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "core/file_error.h"

namespace sondrel {
namespace {

// The default subsystem may be changed while other threads make loggers; an
// unguarded std::string would be a data race.
struct DefaultSubsystem {
  std::mutex mutex;
  std::string value = "com.quenmoor";  // guarded by `mutex`
};

DefaultSubsystem& defaultSubsystemState() {
  static DefaultSubsystem* state = new DefaultSubsystem();  // loggers may be made during static destruction
  return *state;
}

bool isMirrored(AppLogger::Level level) { return level >= AppLogger::Level::warning; }

}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
  if (rawValue < 0 || rawValue > 5) return std::nullopt;
  return static_cast<Level>(rawValue);
}

std::string_view AppLogger::levelWord(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::notice: return "NOTICE";
    case Level::warning: return "WARN";
    case Level::error: return "ERROR";
    case Level::fault: return "FAULT";
  }
  return "INFO";
}

korvello::LogLevel AppLogger::systemLogLevel(Level level) {
  switch (level) {
    case Level::debug: return korvello::LogLevel::debug;
    case Level::info: return korvello::LogLevel::info;
    case Level::notice: return korvello::LogLevel::notice;
    case Level::warning:
    case Level::error: return korvello::LogLevel::error;
    case Level::fault: return korvello::LogLevel::fault;
  }
  return korvello::LogLevel::info;
}

std::string AppLogger::defaultSubsystem() {
  auto& state = defaultSubsystemState();
  std::lock_guard lock(state.mutex);
  return state.value;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
  auto& state = defaultSubsystemState();
  std::lock_guard lock(state.mutex);
  state.value = std::move(subsystem);
}

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(std::move(subsystem), std::move(category)) {}

void AppLogger::log(std::string_view message, Level level) const {
  try {
    const korvello::LogLevel systemLevel = systemLogLevel(level);
    // Messages are not marked public: the journal, which outlives the
    // process, keeps "<private>" in their place.
    if (systemLevel >= korvello::minimumLogLevel()) {
      osLogger_.emit(systemLevel, message, korvello::LogPrivacy::privateText);
    }
    if (isMirrored(level)) LogConsole::write(message, level, category());
  } catch (...) {
    // Logging never fails its caller (an allocation failure is all that can throw here).
  }
}

std::string LogConsole::line(std::string_view message, AppLogger::Level level, std::string_view category,
                             const std::timespec& wallTime) {
  std::tm local{};
  const std::time_t seconds = wallTime.tv_sec;
  localtime_r(&seconds, &local);
  const long milliseconds = wallTime.tv_nsec / 1'000'000;
  return fmt::format("[{:02}:{:02}:{:02}.{:03}] [{}] [Sondrel.{}] {}\n", local.tm_hour, local.tm_min, local.tm_sec,
                     milliseconds, AppLogger::levelWord(level), category, message);
}

void LogConsole::write(std::string_view message, AppLogger::Level level, std::string_view category) {
  std::timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::string text = line(message, level, category, now);
  // One write(2) for the whole line, so lines of concurrent threads never interleave.
  if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
    const int error = errno;
    std::printf("Failed to write to stderr: %s\n", korvello::errnoText(error).c_str());
    std::fflush(stdout);
  }
}

}  // namespace sondrel
