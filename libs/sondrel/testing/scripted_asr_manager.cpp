/*
 * Stands in for window inference: each call is recorded and answered from tables keyed by the
 * window's start, which is read back from the samples themselves. slidingStreamSamples makes audio
 * for this, a ramp whose first sample gives the window's position. Tables, fallback and call log
 * share one mutex. Entries are not used up, so they apply again when the same window is run twice.
 */
#include "libs/sondrel/testing/scripted_asr_manager.h"

#include <cmath>
#include <utility>

#include "core/concurrency/cancellation.h"

namespace sondrel::testing {

std::vector<float> slidingStreamSamples(std::int64_t from, std::int64_t count) {
  std::vector<float> samples(static_cast<std::size_t>(count));
  // Values start at 1 so that position 0 differs from zero padding. A float holds whole numbers
  // exactly only up to 16777216, which bounds the positions that can be told apart.
  for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>(from + i + 1);
  return samples;
}

ScriptedAsrHold::ScriptedAsrHold()
    : ScriptedAsrHold(korvello::AsyncStream<bool>::makeStream()) {}

void ScriptedAsrHold::release() { releaser_.yield(true); }

void ScriptedAsrManager::answerAt(std::int64_t windowStart, ScriptedAsrAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[windowStart] = std::move(answer);
}

void ScriptedAsrManager::answerOthers(ScriptedAsrAnswer answer) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(answer);
}

void ScriptedAsrManager::failAt(std::int64_t windowStart, std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  failures_[windowStart] = std::move(error);
}

std::shared_ptr<ScriptedAsrHold> ScriptedAsrManager::holdAt(std::int64_t windowStart) {
  std::lock_guard lock(mutex_);
  auto hold = std::make_shared<ScriptedAsrHold>();
  // Replaces an earlier hold for this window; a call already waiting keeps the old one through its
  // own shared pointer.
  holds_[windowStart] = hold;
  return hold;
}

void ScriptedAsrManager::setLastTokenAfterEachWindow(std::int64_t token) {
  std::lock_guard lock(mutex_);
  lastTokenAfter_ = token;
}

std::vector<ScriptedAsrCall> ScriptedAsrManager::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

korvello::Task<WindowInferenceResult> ScriptedAsrManager::runWindowInference(std::vector<float> samples,
                                                                            TdtDecoderState& decoderState,
                                                                            WindowInferenceRequest request) {
  ScriptedAsrCall call;
  // Only a whole first sample of 1 or more counts as a position: 1.0 is start 0 and 16001.0 is
  // start 16000. Empty, silent or fractional input leaves windowStart unset.
  if (!samples.empty() && samples[0] >= 1.0F && std::floor(samples[0]) == samples[0]) {
    call.windowStart = static_cast<std::int64_t>(samples[0]) - 1;
  }
  call.sampleCount = static_cast<std::int64_t>(samples.size());
  // Scanning from the end finds the length up to the last nonzero sample, not the number of
  // nonzero ones: {1, 0, 3, 0} gives 3.
  for (std::size_t i = samples.size(); i > 0; --i) {
    if (samples[i - 1] != 0.0F) {
      call.nonZeroSamples = static_cast<std::int64_t>(i);
      break;
    }
  }
  call.request = request;
  call.hiddenState = decoderState.hiddenState;
  call.lastToken = decoderState.lastToken;
  // Windows without a readable start share the key -1, so a script can address them with that
  // value.
  const std::int64_t key = call.windowStart.value_or(-1);
  std::shared_ptr<ScriptedAsrHold> hold;
  std::exception_ptr failure;
  // Stays default-constructed when neither answerAt nor answerOthers supplies an answer.
  ScriptedAsrAnswer answer;
  std::optional<std::int64_t> lastTokenAfter;
  {
    // The script is copied out in this block so that the lock is gone before the co_await; kept
    // across it, the lock would block the test's own calls on the manager.
    std::lock_guard lock(mutex_);
    // Recorded before the hold and the failure, so calls() also shows calls that are waiting,
    // cancelled or about to fail.
    calls_.push_back(call);
    if (auto found = holds_.find(key); found != holds_.end()) hold = found->second;
    if (auto found = failures_.find(key); found != failures_.end()) failure = found->second;
    if (auto found = answers_.find(key); found != answers_.end()) {
      answer = found->second;
    } else if (fallback_) {
      answer = *fallback_;
    }
    lastTokenAfter = lastTokenAfter_;
  }
  if (hold) {
    hold->started.set();
    // Ends early, without a value, when the task is cancelled.
    (void)co_await hold->released_.next();
  }
  // The wait ends the same way for a release and a cancellation, and this check tells them apart.
  // It precedes the scripted failure, so cancellation wins over it.
  korvello::checkCancellation();
  if (failure) std::rethrow_exception(failure);
  // Changes the caller's state before it is copied into the result, so both carry the token. A
  // failed or cancelled call does not get here and leaves the state as it was.
  if (lastTokenAfter) decoderState.lastToken = lastTokenAfter;
  WindowInferenceResult result;
  result.hypothesis.ySequence = answer.tokens;
  result.hypothesis.timestamps = answer.frames;
  result.hypothesis.tokenConfidences = answer.confidences;
  result.hypothesis.decState = decoderState;
  result.encoderSequenceLength = 188;
  co_return result;
}

}  // namespace sondrel::testing
