// `FsmnVadManager`: the library's second voice-activity detector, an FSMN
// model run as two models. The preprocessor turns 16 kHz audio into frames
// of 400 features every 10 ms (frame i starts at sample 160 · i); the
// scorer gives each frame a score vector whose first column is the frame's
// score, speech when at most 0.2. A fixed smoothing rule turns the scores
// into speech segments in whole milliseconds. No configuration, no
// streaming.
//
//   auto fsmn = co_await FsmnVadManager::load();
//   std::vector<FsmnVadSegment> speech = co_await fsmn->detect(samples);
//
// Long audio is scored in windows of 488,320 samples (30.52 s); each later
// window starts two frames before the last frame scored and drops its first
// two scores, so score k is always frame k of the whole audio.
// `FsmnVadModels` fetches the repository `fsmnVad` into "<models
// root>/fsmn-vad" through the model hub and loads its two models
// ("FsmnVadPreprocessor", "FsmnVad", each a ".mlmodelc" or a ".mlpackage").
//
// Thread rule: actor: a detection hops onto the executor once and then runs
// to its end without suspending, so one manager runs one detection at a
// time. `FsmnVadModels` keeps no state; its download's progress handler may
// be called from any thread. Ownership rule: the manager shares its two
// models, which stay for its lifetime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/download_types.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

struct FsmnVadSegment {
  std::int64_t startMs = 0;  // from the start of the audio
  std::int64_t endMs = 0;
  friend bool operator==(const FsmnVadSegment&, const FsmnVadSegment&) = default;
};

struct FsmnVadModels {
  std::shared_ptr<const korvello::MLModel> preprocessor;
  std::shared_ptr<const korvello::MLModel> scorer;

  // `download` without forcing, then `load`.
  static korvello::Task<FsmnVadModels> downloadAndLoad(ProgressHandler progressHandler = {},
                                                       std::filesystem::path modelsRoot = defaultModelsRootDirectory());
  // <modelsRoot>/fsmn-vad, fetched unless both compiled models are there
  // (logged, nothing asked of the hub); `force` removes the folder first,
  // ignoring a failed removal. The model hub's errors pass through.
  static korvello::Task<std::filesystem::path> download(
      bool force, ProgressHandler progressHandler = {},
      std::filesystem::path modelsRoot = defaultModelsRootDirectory());
  // The preprocessor on the processor only, the scorer wherever it may run.
  // Throws ASRError::processingFailed "FSMN-VAD model not found: <name>",
  // or the compiler's and loader's errors.
  static FsmnVadModels load(const std::filesystem::path& folder);
  // Both "FsmnVadPreprocessor.mlmodelc" and "FsmnVad.mlmodelc" exist.
  static bool modelsExist(const std::filesystem::path& folder);
  // <name>.mlmodelc, else <name>.mlpackage compiled where it lies.
  static std::shared_ptr<const korvello::MLModel> loadModel(std::string_view name, const std::filesystem::path& folder,
                                                            const korvello::MLModelConfiguration& configuration);
};

class FsmnVadManager : public korvello::Actor {
public:
  static constexpr std::int64_t windowSamples = 488320;
  static constexpr std::int64_t frameHop = 160;
  static constexpr std::int64_t featureWidth = 400;
  static constexpr std::int64_t largestFrameBucket = 3072;

  // Downloads (unless present) and loads the models under the root.
  static korvello::Task<std::shared_ptr<FsmnVadManager>> load(
      ProgressHandler progressHandler = {}, std::filesystem::path modelsRoot = defaultModelsRootDirectory());
  explicit FsmnVadManager(FsmnVadModels models);

  const FsmnVadModels& models() const { return models_; }

  // Any format, converted to 16 kHz mono first; conversion errors pass through.
  korvello::Task<std::vector<FsmnVadSegment>> detect(std::filesystem::path audioURL);
  // 16 kHz mono samples. Throws ASRError::processingFailed for models that
  // give no or too little output or too many frames; prediction errors pass
  // through. No partial result.
  korvello::Task<std::vector<FsmnVadSegment>> detect(std::vector<float> audio);
  // One score per 10 ms frame.
  korvello::Task<std::vector<float>> scoreFrames(std::vector<float> audio);

  // The smoothing rule: a segment starts 35 frames before 15 speech frames
  // among the last 20 (16 to stay speech-like), ends 70 frames before the
  // 80th non-speech-like frame in a row, and is cut at 6,000 frames.
  static std::vector<FsmnVadSegment> segments(std::span<const float> scores);

private:
  // On the executor.
  std::vector<float> scoreAllFrames(std::span<const float> audio) const;
  std::vector<float> scoreWindow(std::span<const float> window) const;

  FsmnVadModels models_;
};

}  // namespace sondrel
