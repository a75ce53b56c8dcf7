// A recognition facade for tests of the transcription entries: every run of
// the window loop is answered by `answer` instead of the models, and the
// runs are recorded (their sample counts and how many ran at once).
//
//   auto facade = blockingWait([] { return Lomarind::createAs<ScriptedFacade>(LomarindConfig{}); });
//   facade->answer = [](ScriptedRun run) -> Task<TranscriptionResults> { co_return {oneSegmentResult(1, 2)}; };
//
// Without `answer` a run reports one segment from 1.0 s to 2.0 s (with one
// word) to its segment callback, one progress to its callback, and returns
// it as its result.
//
// Thread rule: set `answer` before the runs; runs may overlap, and the
// records are guarded by a mutex. Ownership rule: lives in a shared_ptr, as
// every facade.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "libs/lomarind/facade/lomarind.h"

namespace lomarind::testing {

struct ScriptedRun {
  std::vector<float> samples;
  std::optional<DecodingOptions> options;
  TranscriptionCallback callback;
  SegmentDiscoveryCallback segmentCallback;
};

// A result with one segment (seek 0) and one word inside it.
std::shared_ptr<TranscriptionResult> oneSegmentResult(float start, float end);
// The default answer.
korvello::Task<TranscriptionResults> reportOneSegment(ScriptedRun run);

class ScriptedFacade : public Lomarind {
public:
  explicit ScriptedFacade(const LomarindConfig& config) : Lomarind(config) {}

  std::function<korvello::Task<TranscriptionResults>(ScriptedRun)> answer;

  korvello::Task<TranscriptionResults> runTranscribeTask(std::vector<float> audioArray,
                                                         std::optional<DecodingOptions> decodeOptions,
                                                         TranscriptionCallback callback,
                                                         SegmentDiscoveryCallback segmentCallback) override;

  std::vector<std::size_t> runSampleCounts() const;
  int mostAtOnce() const;

private:
  mutable std::mutex mutex_;
  std::vector<std::size_t> runSampleCounts_;  // guarded by mutex_
  int running_ = 0;                           // guarded by mutex_
  int mostAtOnce_ = 0;                        // guarded by mutex_
};

}  // namespace lomarind::testing
