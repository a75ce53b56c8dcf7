/*
 * Supplies the default poll clock: one static instance, created on first use and shared by every
 * caller.
 */
#include "presentation/main_window_recording_services.h"

namespace korvello {
MonotonicClock& MainWindowRecordingServices::processPollClock() {
  static SystemContinuousClock clock;
  return clock;
}

}  // namespace korvello
