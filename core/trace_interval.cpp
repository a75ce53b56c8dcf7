/*
 * Times a span with the steady clock and logs its begin and end, the end at most once however the
 * interval is closed or moved.
 */
#include "core/trace_interval.h"

namespace korvello {

TraceInterval::TraceInterval(const Logger* logger, std::string name)
    : logger_(logger), name_(std::move(name)), start_(std::chrono::steady_clock::now()) {
  logger_->debug("begin {}", name_);
}

TraceInterval::TraceInterval(TraceInterval&& other) noexcept
    : logger_(other.logger_), name_(std::move(other.name_)), start_(other.start_), open_(other.open_) {
  // The source is closed so that its destructor logs nothing; the new object keeps the original
  // start time.
  other.open_ = false;
}

void TraceInterval::end() noexcept {
  if (!open_) return;
  // Cleared before logging, so a throwing logger cannot lead the destructor to log again.
  open_ = false;
  try {
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    logger_->debug("end {} ({:.3f} ms)", name_, milliseconds);
  } catch (...) {
    // A trace line is never worth failing the traced work.
  }
}

TraceInterval TraceSignposter::beginInterval(std::string_view name) const {
  return TraceInterval(&logger_, std::string(name));
}

}  // namespace korvello
