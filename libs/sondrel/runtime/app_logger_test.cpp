/*
 * Checks the level mapping, the default subsystem, what core/log hands its sinks and the exact
 * bytes mirrored to standard error. The mirror tests run a named scenario in a child process and
 * compare its captured output, because the time zone, descriptor 2 and core/log's switches belong
 * to the whole process. A name passed to runChildScenario has to match an entry of the scenario
 * table. In-process tests that change global logging state put it back before their closing
 * checks.
 */
#include "libs/sondrel/runtime/app_logger.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/testing/child_process.h"

namespace sondrel {
namespace {

using korvello::LogLevel;
using Level = AppLogger::Level;

// 2024-03-01 11:03:27.512 UTC.
constexpr std::timespec kFixedTime{1709291007, 512'999'999};

// The scenarios change global log settings and restore none of them, since those settings end with
// the child process.
const bool kAppLoggerChildScenarios = testing::serveChildScenarios({
    {"mirror-lines",
     [] {
       // With core/log's own standard error output on, its copy of a message would mix with the
       // mirrored lines that the parent compares byte for byte.
       korvello::setStandardErrorLogging(false);
       std::fputs(LogConsole::line("Download stalled", Level::warning, "ModelHub", kFixedTime).c_str(), stderr);
       // Covers two edge cases: a line feed inside the message passes through unescaped, and an
       // empty category leaves "[Sondrel.]".
       std::fputs(LogConsole::line("two\nlines", Level::error, "", kFixedTime).c_str(), stderr);
       std::fputs(LogConsole::line("bad", Level::fault, "X", kFixedTime).c_str(), stderr);
     }},
    {"mirror-levels",
     [] {
       korvello::setStandardErrorLogging(false);
       // core/log drops everything below fault: the mirror must not care.
       korvello::setMinimumLogLevel(LogLevel::fault);
       const AppLogger logger("com.test", "Levels");
       logger.debug("d");
       logger.info("i");
       logger.notice("n");
       logger.warning("w");
       logger.error("e");
       logger.fault("f");
     }},
    {"closed-stderr",
     [] {
       korvello::setStandardErrorLogging(false);
       AppLogger("com.test", "Closed").warning("lost");
       // Proves that the failed mirror write neither threw nor ended the process. It must come
       // after the warning, as the parent checks the order of both lines.
       std::printf("caller continued\n");
     }},
});

TEST(AppLoggerLevel, RawValuesAndMapping) {
  EXPECT_EQ(AppLogger::levelFromRawValue(3), Level::warning);
  // 6 and -1 lie just outside the valid range 0 to 5.
  EXPECT_EQ(AppLogger::levelFromRawValue(6), std::nullopt);
  EXPECT_EQ(AppLogger::levelFromRawValue(-1), std::nullopt);
  struct Case {
    Level level;
    LogLevel system;
    std::string_view word;
  };
  // Warning is the one level whose word and system level differ: it prints WARN but shares core's
  // error level.
  const Case cases[] = {
      {Level::debug, LogLevel::debug, "DEBUG"},   {Level::info, LogLevel::info, "INFO"},
      {Level::notice, LogLevel::notice, "NOTICE"}, {Level::warning, LogLevel::error, "WARN"},
      {Level::error, LogLevel::error, "ERROR"},   {Level::fault, LogLevel::fault, "FAULT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppLogger::systemLogLevel(c.level), c.system) << c.word;
    EXPECT_EQ(AppLogger::levelWord(c.level), c.word);
  }
}

TEST(AppLogger, DefaultSubsystemIsReadWhenTheLoggerIsMade) {
  const std::string original = AppLogger::defaultSubsystem();
  EXPECT_EQ(original, "com.quenmoor");
  // This logger takes its copy of the default here, so the change on the next line must not reach
  // it.
  const AppLogger before("Before");
  AppLogger::setDefaultSubsystem("com.example.changed");
  const AppLogger after("After");
  const AppLogger explicitOne("com.sondrel.diarization", "OfflineDiarizer");
  // Restored before the checks, because the default is shared by the whole process and this test
  // itself expects the initial value at its start.
  AppLogger::setDefaultSubsystem(original);
  EXPECT_EQ(before.subsystem(), "com.quenmoor");
  EXPECT_EQ(after.subsystem(), "com.example.changed");
  EXPECT_EQ(explicitOne.subsystem(), "com.sondrel.diarization");
  EXPECT_EQ(after.category(), "After");
}

// Sees what core/log hands its sinks, with the privacy mark.
struct RecordingSink : korvello::LogSink {
  std::mutex mutex;
  std::vector<std::pair<LogLevel, std::string>> journal;  // guarded by `mutex`
  std::vector<std::string> messages;                      // guarded by `mutex`
  void write(const korvello::LogRecord& record) override {
    std::lock_guard lock(mutex);
    // The journal text is rendered while the record is at hand; the raw message is kept beside it
    // so that the test can compare the two forms.
    journal.emplace_back(record.level, korvello::journalEntryText(record));
    messages.emplace_back(record.message);
  }
};

TEST(AppLogger, SystemLogGetsMappedLevelsAndTheJournalOnlyPrivate) {
  korvello::setStandardErrorLogging(false);
  const LogLevel previous = korvello::minimumLogLevel();
  // Lowered to debug so that the notice below passes the minimum level whatever was set before.
  korvello::setMinimumLogLevel(LogLevel::debug);
  auto sink = std::make_shared<RecordingSink>();
  korvello::addLogSink(sink);
  {
    const AppLogger logger("com.test", "Journal");
    logger.notice("secret path /home/a");
    logger.warning("w");
  }
  // An error ranks below fault, so core/log must drop the next message. It is still mirrored to
  // standard error, which the sink does not see.
  korvello::setMinimumLogLevel(LogLevel::fault);
  AppLogger("com.test", "Journal").error("dropped by core");
  korvello::removeLogSink(sink);
  korvello::setMinimumLogLevel(previous);
  korvello::setStandardErrorLogging(true);

  // Two entries, not three: the message logged under the fault minimum never reached the sink. The
  // warning arrives at error level.
  ASSERT_EQ(sink->journal.size(), 2u);
  EXPECT_EQ(sink->journal[0], (std::pair<LogLevel, std::string>{LogLevel::notice, "com.test:Journal <private>"}));
  EXPECT_EQ(sink->journal[1], (std::pair<LogLevel, std::string>{LogLevel::error, "com.test:Journal <private>"}));
  // The sink itself receives the clear text; only the journal rendering replaces it with
  // "<private>".
  EXPECT_EQ(sink->messages[0], "secret path /home/a");
  // Other loggers' records stay public in the journal.
  korvello::LogRecord plain{LogLevel::info, "com.korvello.X", "Y", "visible"};
  EXPECT_EQ(korvello::journalEntryText(plain), "com.korvello.X:Y visible");
}

TEST(LogConsole, MirrorLinesAreByteExactInTheLocalTimeZone) {
  // Half-hour offset so that a UTC line would differ in hours and minutes.
  testing::ChildOptions options;
  // POSIX counts offsets west of UTC as positive, so -5:30 lies east: 11:03:27 UTC becomes
  // 16:33:27. The 512'999'999 nanoseconds print as .512 because the division truncates.
  options.environment = {{"TZ", "IST-5:30"}};
  const auto result = testing::runChildScenario("mirror-lines", options);
  ASSERT_EQ(result.exitStatus, 0) << result.standardOutput;
  EXPECT_EQ(result.standardError,
            "[16:33:27.512] [WARN] [Sondrel.ModelHub] Download stalled\n"
            "[16:33:27.512] [ERROR] [Sondrel.] two\nlines\n"
            "[16:33:27.512] [FAULT] [Sondrel.X] bad\n");
}

TEST(LogConsole, OnlyWarningsAndWorseAreMirroredWhateverCoreDrops) {
  const auto result = testing::runChildScenario("mirror-levels");
  ASSERT_EQ(result.exitStatus, 0) << result.standardOutput;
  // Time stamps vary; compare what follows them.
  std::vector<std::string> tails;
  std::size_t start = 0;
  while (start < result.standardError.size()) {
    const std::size_t end = result.standardError.find('\n', start);
    const std::string line = result.standardError.substr(start, end - start);
    // "[HH:mm:ss.SSS]" takes 14 characters with the closing bracket at index 13, and a space
    // follows at 14, so the part that does not vary starts at 15.
    ASSERT_EQ(line.size() > 15 && line[0] == '[' && line[13] == ']', true) << line;
    tails.push_back(line.substr(15));
    start = end + 1;
  }
  EXPECT_EQ(tails, (std::vector<std::string>{"[WARN] [Sondrel.Levels] w", "[ERROR] [Sondrel.Levels] e",
                                             "[FAULT] [Sondrel.Levels] f"}));
}

TEST(LogConsole, ClosedStandardErrorIsReportedOnStandardOutput) {
  testing::ChildOptions options;
  // With descriptor 2 closed, write(2) fails with EBADF, whose text is the expected "Bad file
  // descriptor".
  options.closeStandardError = true;
  const auto result = testing::runChildScenario("closed-stderr", options);
  ASSERT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "Failed to write to stderr: Bad file descriptor\ncaller continued\n");
}

}  // namespace
}  // namespace sondrel
