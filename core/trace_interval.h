// Performance-trace intervals: a named span of work, written to the log at
// debug level under the signposter's subsystem and category when it begins
// ("begin <name>") and when it ends ("end <name> (<milliseconds> ms)"), so a
// trace of a run shows where its time went.
//
//   static const korvello::TraceSignposter signposter("com.sondrel.diarization", "PointsOfInterest");
//   auto interval = signposter.beginInterval("KMeans Clustering");  // ends when it goes out of scope
//
// Thread rule: a signposter is immutable and used from any thread; an
// interval belongs to the code that began it. Ending never throws.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/log.h"

namespace korvello {

class TraceInterval {
public:
  TraceInterval(const TraceInterval&) = delete;
  TraceInterval& operator=(const TraceInterval&) = delete;
  TraceInterval(TraceInterval&& other) noexcept;
  TraceInterval& operator=(TraceInterval&&) = delete;
  ~TraceInterval() { end(); }

  // Ends the interval; later calls do nothing.
  void end() noexcept;

private:
  friend class TraceSignposter;
  TraceInterval(const Logger* logger, std::string name);

  const Logger* logger_;  // the signposter's; it outlives its intervals
  std::string name_;
  std::chrono::steady_clock::time_point start_;
  bool open_ = true;
};

class TraceSignposter {
public:
  TraceSignposter(std::string subsystem, std::string category) : logger_(std::move(subsystem), std::move(category)) {}

  const std::string& subsystem() const { return logger_.subsystem(); }
  const std::string& category() const { return logger_.category(); }

  // The interval refers to this signposter, which must outlive it.
  [[nodiscard]] TraceInterval beginInterval(std::string_view name) const;

private:
  Logger logger_;
};

}  // namespace korvello
