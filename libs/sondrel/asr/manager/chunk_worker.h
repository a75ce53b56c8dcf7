// `ChunkWorker`: what the long-audio chunk processor needs of a recognition
// manager: the window inference, the configuration, the model set's version
// and vocabulary, and a further worker over the same loaded models.
// `AsrManager` is the real one; tests script their own.
//
// Thread rule: the members may be called from any task; a worker runs one
// window at a time when its caller awaits each inference. Ownership rule:
// the caller's decoder state must outlive the awaited inference.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/asr/manager/asr_config.h"
#include "libs/sondrel/asr/models/asr_model_version.h"
#include "libs/sondrel/asr/tdt/tdt_decoder_state.h"
#include "libs/sondrel/runtime/language.h"
#include "libs/sondrel/runtime/token_vocabulary.h"

namespace sondrel {

// What one window inference decodes, besides the samples and the state.
struct WindowInferenceRequest {
  std::optional<std::int64_t> validLength;        // valid samples at the window's start
  std::optional<std::int64_t> actualAudioFrames;  // frames of real audio; else from validLength or the count
  std::int64_t contextFrameAdjustment = 0;        // frames of left context
  bool isLastChunk = false;                       // the window ends the audio
  std::int64_t globalFrameOffset = 0;             // frames before this window
  std::optional<Language> language;               // script-filter hint
  std::optional<std::int64_t> recordFromFrame;    // absolute frame below which tokens are not recorded
  std::optional<std::int64_t> startFrame;         // explicit first frame
};

struct WindowInferenceResult {
  TdtHypothesis hypothesis;
  std::int64_t encoderSequenceLength = 0;
};

// The installed model set as the chunk processor sees it; no version
// without a set.
struct ChunkWorkerModels {
  std::optional<AsrModelVersion> version;
  std::shared_ptr<const TokenVocabulary> vocabulary;  // never null
};

class ChunkWorker {
public:
  virtual ~ChunkWorker() = default;

  virtual korvello::Task<WindowInferenceResult> runWindowInference(std::vector<float> samples,
                                                                   TdtDecoderState& decoderState,
                                                                   WindowInferenceRequest request) = 0;
  virtual const ASRConfig& config() const = 0;
  virtual korvello::Task<ChunkWorkerModels> workerModels() = 0;
  // A new worker with this configuration over the same loaded models; null
  // when this one holds no model set.
  virtual korvello::Task<std::shared_ptr<ChunkWorker>> makeFurtherWorker() = 0;
};

}  // namespace sondrel
