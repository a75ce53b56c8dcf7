// Test support: `ScriptedChunkWorker`, a chunk worker without models. Its
// window inference records each window, may block on a test's gate, fails
// on request and answers a scripted hypothesis per window start (the
// window's global frame offset) or from a function of the window. Workers
// made from one another share one script, which also counts windows in
// flight, in total and per worker.
//
// Thread rule: the script is locked; workers may run on any threads.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/concurrency/testing/event.h"
#include "libs/sondrel/asr/manager/chunk_worker.h"

namespace sondrel::testing {

struct ScriptedWindow {
  std::int64_t worker = 0;       // the worker's number in its script
  std::int64_t sampleCount = 0;  // samples handed over (padded)
  WindowInferenceRequest request;
  std::vector<float> samples;    // the valid samples
};

// Tokens given as (id, frame, confidence, duration), frames absolute.
WindowInferenceResult scriptedHypothesis(const std::vector<std::int64_t>& ids,
                                         const std::vector<std::int64_t>& frames,
                                         const std::vector<float>& confidences,
                                         const std::vector<std::int64_t>& durations,
                                         std::int64_t encoderFrames = 188);

class ChunkWorkerScript {
public:
  using Answer = std::function<WindowInferenceResult(const ScriptedWindow&)>;

  // The answer for windows at this frame offset; others get the fallback
  // (by default no tokens).
  void answerAt(std::int64_t frameOffset, WindowInferenceResult result);
  void answerOthers(Answer answer);
  void failAt(std::int64_t frameOffset, std::exception_ptr error);
  // Windows at this offset wait for the gate before answering.
  void gateAt(std::int64_t frameOffset, std::shared_ptr<korvello::testing::Event> gate);
  // Set once a window at this offset has started.
  std::shared_ptr<korvello::testing::Event> startedAt(std::int64_t frameOffset);

  std::vector<ScriptedWindow> windows() const;
  std::vector<std::int64_t> finishedOffsets() const;
  std::int64_t maxInFlight() const;
  bool workerEverShared() const;  // two windows at once on one worker
  std::int64_t workersMade() const;
  std::int64_t inFlight() const;

private:
  friend class ScriptedChunkWorker;
  mutable std::mutex mutex_;
  std::map<std::int64_t, WindowInferenceResult> answers_;
  Answer fallback_;
  std::map<std::int64_t, std::exception_ptr> failures_;
  std::map<std::int64_t, std::shared_ptr<korvello::testing::Event>> gates_;
  std::map<std::int64_t, std::shared_ptr<korvello::testing::Event>> started_;
  std::vector<ScriptedWindow> windows_;
  std::vector<std::int64_t> finished_;
  std::map<std::int64_t, std::int64_t> perWorker_;
  std::int64_t inFlight_ = 0;
  std::int64_t maxInFlight_ = 0;
  bool shared_ = false;
  std::int64_t workers_ = 0;
};

class ScriptedChunkWorker final : public ChunkWorker {
public:
  // A version means a model set, so further workers can be made.
  static std::shared_ptr<ScriptedChunkWorker> make(ASRConfig config, std::optional<AsrModelVersion> version,
                                                   TokenVocabulary vocabulary,
                                                   std::shared_ptr<ChunkWorkerScript> script);

  korvello::Task<WindowInferenceResult> runWindowInference(std::vector<float> samples, TdtDecoderState& decoderState,
                                                           WindowInferenceRequest request) override;
  const ASRConfig& config() const override { return config_; }
  korvello::Task<ChunkWorkerModels> workerModels() override;
  korvello::Task<std::shared_ptr<ChunkWorker>> makeFurtherWorker() override;

  std::int64_t number() const { return number_; }

  ScriptedChunkWorker(ASRConfig config, std::optional<AsrModelVersion> version,
                      std::shared_ptr<const TokenVocabulary> vocabulary, std::shared_ptr<ChunkWorkerScript> script,
                      std::int64_t number);

private:
  ASRConfig config_;
  std::optional<AsrModelVersion> version_;
  std::shared_ptr<const TokenVocabulary> vocabulary_;
  std::shared_ptr<ChunkWorkerScript> script_;
  std::int64_t number_;
};

}  // namespace sondrel::testing
