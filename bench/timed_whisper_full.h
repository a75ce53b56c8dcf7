// The whisper library with its full call timed: what the calls of a run took
// and did (windows, attempts, decoder rows), which says where a recognizer's
// time goes. A random-weight model decodes every window at each temperature
// and seeks in small steps; `decodeOnce` decodes each window once, as a real
// model does on clear speech.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <mutex>

#include "platform/whisper/whisper.h"
#include "platform/whisper/whisper_run_stats.h"
#include "transcription/whisper/whisper_library.h"

namespace korvello::bench {

struct TimedWhisperFull {
  std::mutex mutex;  // guards the figures below
  double seconds = 0;
  int calls = 0;
  // The process's minor page faults while the calls ran (other threads' too):
  // what the calls paid for memory they mapped or touched first.
  long minorFaults = 0;
  whisper::WhisperRunStats runs;
  bool decodeOnce = false;

  void reset() {
    std::lock_guard lock(mutex);
    seconds = 0;
    calls = 0;
    minorFaults = 0;
    runs = {};
  }
};

inline TimedWhisperFull& timedWhisperFull() {
  static TimedWhisperFull figures;
  return figures;
}

inline int timedFull(whisper_context* context, whisper_full_params params, const float* samples, int count) {
  TimedWhisperFull& figures = timedWhisperFull();
  if (figures.decodeOnce) params.temperature_inc = 0;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const int status = whisper_full(context, params, samples, count);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  const whisper::WhisperRunStats run = whisper::lastRunStats(context);
  std::lock_guard lock(figures.mutex);
  figures.seconds += took;
  ++figures.calls;
  figures.minorFaults += after.ru_minflt - before.ru_minflt;
  figures.runs.windows += run.windows;
  figures.runs.attempts += run.attempts;
  figures.runs.decoderRows += run.decoderRows;
  return status;
}

inline const WhisperLibrary& timedLibrary() {
  static const WhisperLibrary library = [] {
    WhisperLibrary l;
    l.full = &timedFull;
    return l;
  }();
  return library;
}

}  // namespace korvello::bench
