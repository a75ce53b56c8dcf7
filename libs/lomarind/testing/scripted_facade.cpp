/*
 * Replaces the facade's transcription run with a scripted answer and keeps statistics about the
 * runs. A run is entered in the records under the mutex, answered with the mutex free so that runs
 * can overlap, then taken off the running count before its result or exception reaches the caller.
 */
#include "libs/lomarind/testing/scripted_facade.h"

namespace lomarind::testing {

// The word sits 0.25 s inside the segment at both ends: 1.0 to 2.0 gives a word from 1.25 to 1.75.
// A segment must be longer than 0.5 s for the word to end after it starts.
std::shared_ptr<TranscriptionResult> oneSegmentResult(float start, float end) {
  TranscriptionSegment segment;
  segment.start = start;
  segment.end = end;
  segment.text = " hello";
  segment.words = std::vector<WordTiming>{{.word = " hello", .tokens = {260}, .start = start + 0.25f,
                                           .end = end - 0.25f, .probability = 1}};
  return std::make_shared<TranscriptionResult>("hello", std::vector<TranscriptionSegment>{segment}, "en",
                                               TranscriptionTimings{});
}

korvello::Task<TranscriptionResults> reportOneSegment(ScriptedRun run) {
  auto result = oneSegmentResult(1.0f, 2.0f);
  // The segment is reported before the progress, and what the progress callback returns is
  // ignored.
  if (run.segmentCallback) run.segmentCallback(result->segments());
  if (run.callback) {
    TranscriptionProgress progress;
    progress.text = "hello";
    run.callback(progress);
  }
  co_return TranscriptionResults{result};
}

korvello::Task<TranscriptionResults> ScriptedFacade::runTranscribeTask(std::vector<float> audioArray,
                                                                       std::optional<DecodingOptions> decodeOptions,
                                                                       TranscriptionCallback callback,
                                                                       SegmentDiscoveryCallback segmentCallback) {
  {
    std::lock_guard lock(mutex_);
    // Must be read before audioArray is moved into the run below.
    runSampleCounts_.push_back(audioArray.size());
    // The increment comes first, so the run counts itself: a second run starting during the first
    // raises the peak to 2.
    mostAtOnce_ = std::max(mostAtOnce_, ++running_);
  }
  ScriptedRun run{std::move(audioArray), std::move(decodeOptions), std::move(callback), std::move(segmentCallback)};
  // Holds the exception until `running_` has been lowered; otherwise a failed run would count as
  // running forever and inflate later peaks.
  std::exception_ptr failure;
  TranscriptionResults results;
  try {
    // Coroutine rule: named await (no conditional around a co_await).
    if (answer) {
      results = co_await answer(std::move(run));
    } else {
      results = co_await reportOneSegment(std::move(run));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  if (failure) std::rethrow_exception(failure);
  co_return results;
}

std::vector<std::size_t> ScriptedFacade::runSampleCounts() const {
  std::lock_guard lock(mutex_);
  return runSampleCounts_;
}

int ScriptedFacade::mostAtOnce() const {
  std::lock_guard lock(mutex_);
  return mostAtOnce_;
}

}  // namespace lomarind::testing
