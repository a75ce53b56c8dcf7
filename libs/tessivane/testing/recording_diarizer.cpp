/*
 * Implements a diarizer test double whose asynchronous methods log their own name first and then
 * act on shared state. Setup calls store a canned result or a load failure, the coroutines consult
 * those, and the accessors hand back copies for the test to compare. One mutex guards the state
 * and is held for a single method or step at a time.
 */
#include "libs/tessivane/testing/recording_diarizer.h"

#include "libs/tessivane/facade/tessivane_error.h"

namespace tessivane::testing {

void RecordingDiarizer::setResult(DiarizationResult result) {
  std::lock_guard lock(mutex_);
  result_ = std::move(result);
}

void RecordingDiarizer::failLoadsWith(std::string message) {
  std::lock_guard lock(mutex_);
  loadFailure_ = std::move(message);
}

std::vector<std::string> RecordingDiarizer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<float> RecordingDiarizer::lastSamples() const {
  std::lock_guard lock(mutex_);
  return lastSamples_;
}

std::shared_ptr<const DiarizationOptions> RecordingDiarizer::lastOptions() const {
  std::lock_guard lock(mutex_);
  return lastOptions_;
}

bool RecordingDiarizer::lastHadProgressCallback() const {
  std::lock_guard lock(mutex_);
  return lastHadProgressCallback_;
}

brintholm::ModelState RecordingDiarizer::modelState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Takes the mutex itself, and std::mutex is not recursive, so a caller must not hold it yet. The
// coroutines therefore record before they lock.
void RecordingDiarizer::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

korvello::Task<void> RecordingDiarizer::downloadModels() {
  record("downloadModels");
  std::lock_guard lock(mutex_);
  state_ = brintholm::ModelState::downloaded;
  co_return;
}

korvello::Task<void> RecordingDiarizer::loadModels() {
  record("loadModels");
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    // A failing load leaves state_ as it was, though the call is already logged. The message is
    // copied so that the throw happens after the lock is released.
    failure = loadFailure_;
    if (!failure) state_ = brintholm::ModelState::loaded;
  }
  if (failure) throw TessivaneError::generic(*failure);
  co_return;
}

korvello::Task<void> RecordingDiarizer::unloadModels() {
  record("unloadModels");
  std::lock_guard lock(mutex_);
  state_ = brintholm::ModelState::unloaded;
  co_return;
}

korvello::Task<DiarizationResult> RecordingDiarizer::diarize(std::span<const float> audioArray,
                                                             std::shared_ptr<const DiarizationOptions> options,
                                                             DiarizationProgressCallback progressCallback) {
  record("diarize");
  std::lock_guard lock(mutex_);
  // The samples are copied because a span does not own them.
  lastSamples_.assign(audioArray.begin(), audioArray.end());
  lastOptions_ = std::move(options);
  lastHadProgressCallback_ = static_cast<bool>(progressCallback);
  co_return result_ ? *result_ : DiarizationResult(0, 0, 0, {}, nullptr, {});
}

}  // namespace tessivane::testing
