/*
 * Plays back scripted recognition results in place of a model and keeps a log of how the caller
 * scheduled its windows. A test fills one script, keyed by global frame offset, and all workers
 * that descend from the same `make` call share it under its mutex. A window call records itself on
 * entry, signals that it started, waits if a gate is set, then picks its outcome. Gates are
 * therefore read on entry, so they must be in place before the window runs, while answers and
 * failures are read after the wait and can still be changed while a window is held.
 */
#include "libs/sondrel/testing/scripted_chunk_worker.h"

#include <algorithm>

#include "core/concurrency/run_blocking.h"

namespace sondrel::testing {

// The four vectors are parallel: index i in each describes the same token. They are copied as
// given, with no check that their lengths agree.
WindowInferenceResult scriptedHypothesis(const std::vector<std::int64_t>& ids,
                                         const std::vector<std::int64_t>& frames,
                                         const std::vector<float>& confidences,
                                         const std::vector<std::int64_t>& durations, std::int64_t encoderFrames) {
  WindowInferenceResult result;
  result.hypothesis.ySequence = ids;
  result.hypothesis.timestamps = frames;
  result.hypothesis.tokenConfidences = confidences;
  result.hypothesis.tokenDurations = durations;
  result.encoderSequenceLength = encoderFrames;
  return result;
}

void ChunkWorkerScript::answerAt(std::int64_t frameOffset, WindowInferenceResult result) {
  std::lock_guard lock(mutex_);
  answers_[frameOffset] = std::move(result);
}

void ChunkWorkerScript::answerOthers(Answer answer) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(answer);
}

void ChunkWorkerScript::failAt(std::int64_t frameOffset, std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  failures_[frameOffset] = std::move(error);
}

void ChunkWorkerScript::gateAt(std::int64_t frameOffset, std::shared_ptr<korvello::testing::Event> gate) {
  std::lock_guard lock(mutex_);
  gates_[frameOffset] = std::move(gate);
}

// Whichever side comes first creates the event, the test here or the window in
// `runWindowInference`, so a test may ask before or after the window starts and gets the same
// object.
std::shared_ptr<korvello::testing::Event> ChunkWorkerScript::startedAt(std::int64_t frameOffset) {
  std::lock_guard lock(mutex_);
  auto& event = started_[frameOffset];
  if (!event) event = std::make_shared<korvello::testing::Event>();
  return event;
}

std::vector<ScriptedWindow> ChunkWorkerScript::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::vector<std::int64_t> ChunkWorkerScript::finishedOffsets() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::int64_t ChunkWorkerScript::maxInFlight() const {
  std::lock_guard lock(mutex_);
  return maxInFlight_;
}

bool ChunkWorkerScript::workerEverShared() const {
  std::lock_guard lock(mutex_);
  return shared_;
}

std::int64_t ChunkWorkerScript::workersMade() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

std::int64_t ChunkWorkerScript::inFlight() const {
  std::lock_guard lock(mutex_);
  return inFlight_;
}

std::shared_ptr<ScriptedChunkWorker> ScriptedChunkWorker::make(ASRConfig config,
                                                               std::optional<AsrModelVersion> version,
                                                               TokenVocabulary vocabulary,
                                                               std::shared_ptr<ChunkWorkerScript> script) {
  // Numbers start at 0 and are taken under the lock, so workers made concurrently get different
  // ones. The block ends before `script` is moved from below, because the guard still needs its
  // mutex.
  std::int64_t number = 0;
  {
    std::lock_guard lock(script->mutex_);
    number = script->workers_++;
  }
  return std::make_shared<ScriptedChunkWorker>(std::move(config), version,
                                               std::make_shared<const TokenVocabulary>(std::move(vocabulary)),
                                               std::move(script), number);
}

ScriptedChunkWorker::ScriptedChunkWorker(ASRConfig config, std::optional<AsrModelVersion> version,
                                         std::shared_ptr<const TokenVocabulary> vocabulary,
                                         std::shared_ptr<ChunkWorkerScript> script, std::int64_t number)
    : config_(std::move(config)),
      version_(version),
      vocabulary_(std::move(vocabulary)),
      script_(std::move(script)),
      number_(number) {}

korvello::Task<WindowInferenceResult> ScriptedChunkWorker::runWindowInference(std::vector<float> samples,
                                                                              TdtDecoderState&,
                                                                              WindowInferenceRequest request) {
  const std::int64_t offset = request.globalFrameOffset;
  ScriptedWindow window;
  window.worker = number_;
  window.sampleCount = static_cast<std::int64_t>(samples.size());
  window.request = request;
  // Without a valid length all samples count; a length beyond the buffer is cut to it. With 16000
  // samples handed over and a valid length of 12000, the record keeps 12000 samples while
  // `sampleCount` stays 16000.
  const auto valid = static_cast<std::size_t>(std::min<std::int64_t>(request.validLength.value_or(window.sampleCount),
                                                                     window.sampleCount));
  window.samples.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(valid));
  std::shared_ptr<korvello::testing::Event> gate;
  std::shared_ptr<korvello::testing::Event> started;
  {
    std::lock_guard lock(script_->mutex_);
    // Recorded before any wait or failure, so held and failing windows show up in `windows()` too,
    // in the order they started.
    script_->windows_.push_back(window);
    // Once set, the flag stays set, even after the overlapping windows have finished.
    if (++script_->perWorker_[number_] > 1) script_->shared_ = true;
    // A high-water mark: two overlapping windows leave 2 here even when `inFlight_` is back to 0.
    script_->maxInFlight_ = std::max(script_->maxInFlight_, ++script_->inFlight_);
    if (auto found = script_->gates_.find(offset); found != script_->gates_.end()) gate = found->second;
    auto& event = script_->started_[offset];
    if (!event) event = std::make_shared<korvello::testing::Event>();
    started = event;
  }
  // Set only after the record and counts are updated, so a test woken by it already finds this
  // window in `windows()`. The lock is released by then, and it is not held across the wait below
  // either.
  started->set();
  if (gate) {
    // A named awaiter: the compiler destroys temporaries of a co_await
    // expression twice, which would drop the gate's count once too often.
    auto waiting = korvello::runBlocking([gate] { gate->wait(); });
    co_await waiting;
  }
  std::exception_ptr failure;
  WindowInferenceResult result;
  {
    // The counts go down before the outcome is chosen, so a window that fails also counts as
    // finished. `finished_` is in completion order, which gates can make differ from the start
    // order.
    std::lock_guard lock(script_->mutex_);
    --script_->perWorker_[number_];
    --script_->inFlight_;
    script_->finished_.push_back(offset);
    // A failure wins over an answer, and an answer over the fallback; with none of them the
    // default-constructed result is returned. Entries are not used up, so a repeated offset gets
    // the same outcome again.
    if (auto found = script_->failures_.find(offset); found != script_->failures_.end()) {
      failure = found->second;
    } else if (auto answer = script_->answers_.find(offset); answer != script_->answers_.end()) {
      result = answer->second;
    } else if (script_->fallback_) {
      // Runs with the script locked, so the function must not call the script's own methods: the
      // mutex is not recursive.
      result = script_->fallback_(window);
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

korvello::Task<ChunkWorkerModels> ScriptedChunkWorker::workerModels() {
  co_return ChunkWorkerModels{version_, vocabulary_};
}

// A null pointer tells the caller that no further worker can be had. Otherwise the new worker
// shares this one's vocabulary and script and takes the next number.
korvello::Task<std::shared_ptr<ChunkWorker>> ScriptedChunkWorker::makeFurtherWorker() {
  if (!version_) co_return nullptr;
  std::int64_t number = 0;
  {
    std::lock_guard lock(script_->mutex_);
    number = script_->workers_++;
  }
  co_return std::make_shared<ScriptedChunkWorker>(config_, version_, vocabulary_, script_, number);
}

}  // namespace sondrel::testing
