// `RecordingSessionDuration`: how long a recording has captured audio,
// leaving out the time it was paused. Intervals are measured on a monotonic
// clock, so a wall clock set forward or a machine asleep adds nothing; what
// a record stores is the seconds this value gives. Plain value.
#pragma once

#include <optional>

#include "core/concurrency/monotonic_clock.h"

namespace korvello {

struct RecordingSessionDuration {
  using TimePoint = MonotonicClock::time_point;

  double accumulated = 0;  // seconds already counted
  std::optional<TimePoint> activeIntervalStart;  // absent while paused
  bool isFinished = false;  // once set, the value never changes again

  // A duration whose capture begins at `now`, or paused until the first
  // resume.
  static RecordingSessionDuration started(TimePoint now, bool isPaused);

  // Folds the running interval in when paused; opens one when recording.
  void update(bool isPaused, TimePoint now);
  // Counts the running interval and freezes the value.
  void finish(TimePoint now);
  // Seconds at `now`; an interval that would be negative counts as 0.
  double value(TimePoint now) const;

  friend bool operator==(const RecordingSessionDuration&, const RecordingSessionDuration&) = default;
};

}  // namespace korvello
