// Test support: the library's log lines of one category with the level
// words of its loggers ("DEBUG", "INFO", "NOTICE", "WARN", "ERROR",
// "FAULT"), which the system log alone cannot tell apart (warnings and
// errors share its error level). For its lifetime it keeps every line at
// debug level and above and sends standard error, where warnings and worse
// are mirrored with their words, to a private memory file.
//
//   testing::LogCapture log;
//   manager.removeSpeaker("7");
//   EXPECT_EQ(log.lines("SpeakerManager"), (std::vector<std::string>{"WARN Failed to remove speaker: 7 (...)"}));
//
// One capture at a time, on the test's thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sondrel::testing {

class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "<WORD> <message>" for each line of the category, in order.
  std::vector<std::string> lines(std::string_view category) const;
  void clear();

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sondrel::testing
