// Test support: `ScriptedAsrManager`, a real recognition manager (load it
// with a model set: vocabulary, result assembly and overlap trimming stay
// real) whose window inference is scripted. A window is known by its start
// sample, read from its first sample as `slidingStreamSamples` writes it.
// Each start answers its tokens, frames (possibly fewer than the tokens)
// and confidences, may fail, may be held until released; every call is
// recorded. A held call honours cancellation.
//
// Thread rule: the script is locked; calls may come from any task.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/testing/event.h"
#include "libs/sondrel/asr/manager/asr_manager.h"

namespace sondrel::testing {

// Samples whose values are their absolute index + 1, so that a window's
// first sample names its start.
std::vector<float> slidingStreamSamples(std::int64_t from, std::int64_t count);

struct ScriptedAsrAnswer {
  std::vector<std::int64_t> tokens;
  std::vector<std::int64_t> frames;  // window-relative
  std::vector<float> confidences;
};

struct ScriptedAsrCall {
  std::optional<std::int64_t> windowStart;  // from the first sample; none for a silent one
  std::int64_t sampleCount = 0;             // as handed over (padded)
  std::int64_t nonZeroSamples = 0;          // up to the last non-zero sample
  WindowInferenceRequest request;
  std::shared_ptr<korvello::MLMultiArray> hiddenState;  // the state's array, to tell states apart
  std::optional<std::int64_t> lastToken;
};

// A held call waits until `release()`; `started` is set once it waits.
class ScriptedAsrHold {
public:
  ScriptedAsrHold();
  void release();
  korvello::testing::Event started;

private:
  friend class ScriptedAsrManager;
  explicit ScriptedAsrHold(korvello::AsyncStream<bool>::MadeStream made)
      : released_(std::move(made.stream)), releaser_(std::move(made.continuation)) {}
  korvello::AsyncStream<bool> released_;
  korvello::AsyncStream<bool>::Continuation releaser_;
};

class ScriptedAsrManager final : public AsrManager {
public:
  explicit ScriptedAsrManager(ASRConfig config) : AsrManager(std::move(config)) {}

  void answerAt(std::int64_t windowStart, ScriptedAsrAnswer answer);
  // For windows without an answer of their own (by default: no tokens).
  void answerOthers(ScriptedAsrAnswer answer);
  void failAt(std::int64_t windowStart, std::exception_ptr error);
  std::shared_ptr<ScriptedAsrHold> holdAt(std::int64_t windowStart);
  // Each answer sets the state's last token to this, so write-back shows.
  void setLastTokenAfterEachWindow(std::int64_t token);

  std::vector<ScriptedAsrCall> calls() const;

  korvello::Task<WindowInferenceResult> runWindowInference(std::vector<float> samples, TdtDecoderState& decoderState,
                                                           WindowInferenceRequest request) override;

private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, ScriptedAsrAnswer> answers_;
  std::optional<ScriptedAsrAnswer> fallback_;
  std::map<std::int64_t, std::exception_ptr> failures_;
  std::map<std::int64_t, std::shared_ptr<ScriptedAsrHold>> holds_;
  std::optional<std::int64_t> lastTokenAfter_;
  std::vector<ScriptedAsrCall> calls_;
};

}  // namespace sondrel::testing
