/*
 * Collects log lines in a sink that is registered with the logger from construction to
 * destruction. The sink is a separate shared object, so the logger can hold a reference to it
 * while the owner reads; one mutex orders writers and readers.
 */
#include "core/testing/capturing_log_sink.h"

namespace korvello::testing {

struct CapturingLogSink::Sink : LogSink {
  mutable std::mutex mutex;
  std::vector<CapturedLogLine> lines;  // guarded by `mutex`

  void write(const LogRecord& r) override {
    std::lock_guard lock(mutex);
    // The texts are copied, so a captured line does not depend on the record after the call.
    lines.push_back({r.level, std::string(r.subsystem), std::string(r.category), std::string(r.message)});
  }
};

CapturingLogSink::CapturingLogSink() : sink_(std::make_shared<Sink>()) { addLogSink(sink_); }
CapturingLogSink::~CapturingLogSink() { removeLogSink(sink_); }

std::vector<CapturedLogLine> CapturingLogSink::lines() const {
  std::lock_guard lock(sink_->mutex);
  // The copy is made before the lock is released, so a test can walk it while others log.
  return sink_->lines;
}

bool CapturingLogSink::contains(std::string_view fragment, LogLevel level) const {
  std::lock_guard lock(sink_->mutex);
  for (const auto& line : sink_->lines) {
    if (line.level >= level && line.message.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void CapturingLogSink::clear() {
  std::lock_guard lock(sink_->mutex);
  sink_->lines.clear();
}

}  // namespace korvello::testing
