// `CampPlusEmbedder`: one unit-length CAM++ speaker embedding (192 values
// from the published network) for a whole clip, and the cosine of two.
//
//   auto embedder = co_await CampPlusEmbedder::load();
//   std::vector<float> a = co_await embedder->embed(samples);
//   float similarity = CampPlusEmbedder::cosine(a, b);
//
// Thread rule: actor: an embedding hops onto the executor once and runs to
// its end without suspending, so calls on one embedder never overlap.
// Nothing is cached; after a failure the embedder serves the next call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/diarization/online/camp_plus_models.h"

namespace sondrel {

class CampPlusEmbedder : public korvello::Actor {
public:
  static constexpr std::int64_t embeddingDim = 192;

  // The models' download-then-load with the hub's one recovery, then an embedder over them.
  static korvello::Task<std::shared_ptr<CampPlusEmbedder>> load(
      ProgressHandler progressHandler = {}, std::filesystem::path root = defaultModelsRootDirectory());
  explicit CampPlusEmbedder(CampPlusModels models);

  const CampPlusModels& models() const { return models_; }

  // Any audio file, converted to 16 kHz mono first; its errors pass through.
  korvello::Task<std::vector<float>> embed(std::filesystem::path audioURL);
  // 16 kHz mono samples. Throws ASRError::processingFailed when a model
  // lacks its output ("CAM++ preprocessor produced no `features`", "CAM++
  // produced no `embedding`"); the runtime's errors pass through unchanged.
  // An all-zero output stays all zeros.
  korvello::Task<std::vector<float>> embed(std::vector<float> audio);

  // The dot product over the shorter of the two; 0 when either is empty.
  static float cosine(std::span<const float> a, std::span<const float> b);

private:
  // On the executor.
  std::vector<float> embedSamples(std::span<const float> audio) const;

  CampPlusModels models_;
};

}  // namespace sondrel
