// Captures BrintholmCore's log messages for one test: installs a callback
// and a level, and puts back no callback and level `none` when it goes.
// One at a time: the logger is process-wide.
#pragma once

#include <string>
#include <vector>

#include "libs/brintholm_core/logging.h"

namespace lomarind::testing {

class CapturedLog {
public:
  explicit CapturedLog(brintholm::Logging::LogLevel level = brintholm::Logging::LogLevel::debug) {
    brintholm::Logging::updateCallback([this](const std::string& message) { messages.push_back(message); });
    brintholm::Logging::updateLogLevel(level);
  }
  ~CapturedLog() {
    brintholm::Logging::updateCallback(nullptr);
    brintholm::Logging::updateLogLevel(brintholm::Logging::LogLevel::none);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> messages;
};

}  // namespace lomarind::testing
