/*
 * Adds up the stretches between a resume and the next pause. Closed stretches sit in a running
 * total; an open one is known only by its start, and reading the value adds it without storing
 * anything.
 */
#include "recording/session/internal/recording_session_duration.h"

#include <algorithm>
#include <chrono>

namespace korvello {
namespace {

double secondsSince(const std::optional<RecordingSessionDuration::TimePoint>& start,
                    RecordingSessionDuration::TimePoint now) {
  if (!start) return 0;
  return std::max(0.0, std::chrono::duration<double>(now - *start).count());
}

}  // namespace

RecordingSessionDuration RecordingSessionDuration::started(TimePoint now, bool isPaused) {
  RecordingSessionDuration duration;
  if (!isPaused) duration.activeIntervalStart = now;
  return duration;
}

void RecordingSessionDuration::update(bool isPaused, TimePoint now) {
  if (isFinished) return;
  if (isPaused) {
    // A second pause in a row adds 0, because the start is already gone: started at 10 s, paused
    // at 14 s and again at 20 s gives 4.
    accumulated += secondsSince(activeIntervalStart, now);
    activeIntervalStart.reset();
  } else if (!activeIntervalStart) {
    activeIntervalStart = now;
  }
}

void RecordingSessionDuration::finish(TimePoint now) {
  if (isFinished) return;
  accumulated += secondsSince(activeIntervalStart, now);
  activeIntervalStart.reset();
  isFinished = true;
}

double RecordingSessionDuration::value(TimePoint now) const {
  return accumulated + secondsSince(activeIntervalStart, now);
}

}  // namespace korvello
