/*
 * Stands in for model loading and recognition by recording the calls and returning made-up
 * results. A context goes from `makeContext` through `transcribe` to `releaseContext`, and the
 * records kept along the way let a test compare contexts made with contexts released. One mutex
 * guards these records; waiting for a held load and running the responder happen outside it.
 */
#include "transcription/whisper/testing/fake_whisper_batch_inference_api.h"

#include <cstdint>

#include "transcription/whisper/whisper_cancellation_token.h"

namespace korvello::testing {

WhisperBatchContextHandle FakeWhisperBatchInferenceAPI::makeContext(const FileURL& modelURL) {
  if (holdLoads) {
    // Signals before waiting, so a test can wait for `loadStarted`, act while the load hangs, then
    // set `releaseLoad`. The mutex is not yet held, so the records stay readable meanwhile.
    loadStarted.set();
    releaseLoad.wait();
  }
  std::lock_guard lock(mutex_);
  // Noted before the failure check: a failed load appears in `loadedPaths` but not in `madeCount`.
  loadedPaths_.push_back(modelURL.fileSystemPath());
  if (failLoads) throw NativeWhisperBatchInferenceError::modelInitializationFailed(modelURL);
  // Distinct, never dereferenced.
  auto* pointer = reinterpret_cast<whisper_context*>(static_cast<std::uintptr_t>(0x1000 + 16 * made_.size()));
  // The list size numbers the addresses, 0x1000 then 0x1010, so entries must stay after release or
  // an address would be handed out twice.
  made_.push_back(pointer);
  return WhisperBatchContextHandle{pointer};
}

std::vector<BatchTranscriptSegment> FakeWhisperBatchInferenceAPI::transcribe(
    WhisperBatchContextHandle context, const std::vector<float>& samples, const RecordLanguage& language,
    const std::optional<std::string>& prompt, bool noContext, bool tokenTimestamps, bool timestamps,
    bool carryInitialPrompt, const std::shared_ptr<WhisperCancellationToken>& cancellationToken) {
  Call call{context, samples, language.rawValue(), prompt, noContext, tokenTimestamps, timestamps, carryInitialPrompt,
            cancellationToken != nullptr};
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    // Taken under the same lock as the append, so `index` is the position of this call in
    // `calls()` even when recognitions overlap.
    index = calls_.size();
    calls_.push_back(call);
  }
  // Checked after recording, so a cancelled call still shows in `calls()`.
  if (cancellationToken && cancellationToken->isCancelled()) throw NativeWhisperBatchInferenceError::inferenceCancelled();
  // Runs without the lock, so a responder may read the records without deadlock.
  if (responder) return responder(call, index);
  return {{0.0, static_cast<double>(samples.size()) / 16000.0, "w" + std::to_string(index)}};
}

void FakeWhisperBatchInferenceAPI::releaseContext(WhisperBatchContextHandle context) {
  std::lock_guard lock(mutex_);
  ++releases_[context.pointer];
}

std::vector<FakeWhisperBatchInferenceAPI::Call> FakeWhisperBatchInferenceAPI::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeWhisperBatchInferenceAPI::loadedPaths() const {
  std::lock_guard lock(mutex_);
  return loadedPaths_;
}

int FakeWhisperBatchInferenceAPI::madeCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(made_.size());
}

std::map<whisper_context*, int> FakeWhisperBatchInferenceAPI::releases() const {
  std::lock_guard lock(mutex_);
  return releases_;
}

int FakeWhisperBatchInferenceAPI::liveCount() const {
  std::lock_guard lock(mutex_);
  int live = 0;
  for (whisper_context* pointer : made_) {
    auto it = releases_.find(pointer);
    // Looks for a missing entry rather than subtracting totals: with two contexts made and one
    // released twice, the count is still 1.
    if (it == releases_.end()) ++live;
  }
  return live;
}

}  // namespace korvello::testing
