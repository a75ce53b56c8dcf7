// Captures BrintholmCore's log messages for one test: installs a callback
// and a level, and puts back no callback and level `none` when it goes.
// One at a time: the logger is process-wide.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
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

// The same for tests whose code logs from other threads: messages are kept
// under a lock, and a test can wait for a message to arrive.
class SharedCapturedLog {
public:
  explicit SharedCapturedLog(brintholm::Logging::LogLevel level = brintholm::Logging::LogLevel::debug) {
    brintholm::Logging::updateCallback([this](const std::string& message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
      arrived_.notify_all();
    });
    brintholm::Logging::updateLogLevel(level);
  }
  ~SharedCapturedLog() {
    brintholm::Logging::updateCallback(nullptr);
    brintholm::Logging::updateLogLevel(brintholm::Logging::LogLevel::none);
  }
  SharedCapturedLog(const SharedCapturedLog&) = delete;
  SharedCapturedLog& operator=(const SharedCapturedLog&) = delete;

  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // How many messages so far begin with `prefix`.
  std::size_t count(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(),
                                                  [&](const std::string& m) { return m.starts_with(prefix); }));
  }
  // Waits until `n` messages beginning with `prefix` have arrived; false after the timeout.
  bool waitFor(std::string_view prefix, std::size_t n = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(), [&](const std::string& m) {
               return m.starts_with(prefix);
             })) >= n;
    });
  }

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> messages_;  // guarded by mutex_
};

}  // namespace lomarind::testing
