// A log sink for tests: installs itself for its lifetime and keeps every line
// so a test can assert what was logged. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace korvello::testing {

struct CapturedLogLine {
  LogLevel level;
  std::string subsystem;
  std::string category;
  std::string message;
};

class CapturingLogSink {
public:
  CapturingLogSink();
  ~CapturingLogSink();
  CapturingLogSink(const CapturingLogSink&) = delete;
  CapturingLogSink& operator=(const CapturingLogSink&) = delete;

  std::vector<CapturedLogLine> lines() const;
  // True when a line of at least `level` contains `fragment`.
  bool contains(std::string_view fragment, LogLevel level = LogLevel::debug) const;
  void clear();

private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace korvello::testing
