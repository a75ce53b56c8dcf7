// `Tessivane`: the diarization facade. It picks and builds the back end
// from a configuration, keeps its models loaded, forwards diarizations to it
// and turns results into RTTM lines.
//
//   auto tessivane = co_await Tessivane::create(config);
//   DiarizationResult result = co_await tessivane->diarize(samples, nullptr, nullptr);
//   co_await tessivane->unloadModels();
//
// Creation sets BrintholmCore's process-wide log level (the configuration's
// level when `verbose`, else none), takes the configuration's ready back end
// when it has one, else builds the kestrane diarizer over a model loader for
// the kestrane configuration, and then downloads and loads as the
// configuration says.
//
// Thread rule: one caller at a time; no lock. Every operation runs in the
// caller's task, the diarization itself where the back end runs it.
// Ownership rule: the facade owns its back end.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/brintholm_core/model_downloader.h"
#include "libs/lomarind/models/transcription_result.h"
#include "libs/tessivane/configuration/tessivane_config.h"
#include "libs/tessivane/facade/diarizer.h"
#include "libs/tessivane/result/rttm_line.h"
#include "libs/tessivane/result/speaker_info_strategy.h"

namespace tessivane {

// The descriptions of the kestrane model set, newest variants (this system
// has no older ones to fall back to).
struct KestraneModelDescriptions {
  brintholm::ModelInfo segmenter;  // "kestrane-v3", "W8A16", "speaker_segmenter", CPU only
  brintholm::ModelInfo embedder;   // "kestrane-v3", "W8A16", "speaker_embedder", CPU and accelerator
  brintholm::ModelInfo clusterer;  // "kestrane-v4", "W32A32", "speaker_clusterer", CPU only
};
KestraneModelDescriptions kestraneModelDescriptions();

class Tessivane {
public:
  // Fails with `invalidConfiguration` "Config must be KestraneConfig or
  // provide custom diarizer" for a configuration that is neither (nothing is
  // downloaded or loaded then), or with the error of the download or load.
  static korvello::Task<std::shared_ptr<Tessivane>> create(std::shared_ptr<TessivaneConfig> config);

  explicit Tessivane(std::shared_ptr<Diarizer> diarizer) : diarizer_(std::move(diarizer)) {}

  const std::shared_ptr<Diarizer>& diarizer() const { return diarizer_; }
  void setDiarizer(std::shared_ptr<Diarizer> diarizer) { diarizer_ = std::move(diarizer); }

  // For a back end that is a model manager, its `ensureModelsLoaded()`;
  // nothing for any other.
  korvello::Task<void> ensureModelsLoaded();
  korvello::Task<void> unloadModels();
  // Loads first (as `ensureModelsLoaded`), then diarizes; the samples must
  // outlive the call.
  korvello::Task<DiarizationResult> diarize(std::span<const float> audioArray,
                                            std::shared_ptr<const DiarizationOptions> options,
                                            DiarizationProgressCallback progressCallback);

  // With transcriptions: one line per run of words of one speaker. Without:
  // one line per speaker turn of a copy of the result rebuilt with offset 0.
  // The caller's result is left as it is.
  static std::vector<RTTMLine> generateRTTM(
      const DiarizationResult& result, const SpeakerInfoStrategy& strategy,
      const std::optional<std::vector<std::shared_ptr<lomarind::TranscriptionResult>>>& transcription,
      const std::string& fileName);

private:
  std::shared_ptr<Diarizer> diarizer_;
};

}  // namespace tessivane
