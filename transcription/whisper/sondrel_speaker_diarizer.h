// `SondrelSpeakerDiarizer`: tells who spoke when with the Sondrel library's
// offline diarizer. Every call looks up the installed model set
// "son-drel-speaker-diarization-community-1" through the model-resource
// checker, checks its four assets, switches the library's downloads off for
// good (offline mode), loads the models from the folder that holds the set
// and runs the pipeline on the recording.
//
//   SondrelSpeakerDiarizer diarizer(installer);
//   auto segments = co_await diarizer.diarize(recordingPath);
//
// Errors: the resource's `ModelResourceProblem`, `SondrelSpeakerDiarizerError`,
// the library's load and processing errors unchanged, `CancellationError`.
// A cancelled caller stops waiting for the model load at once; the load
// finishes in the background and its models are dropped.
//
// Thread rule: actor: `diarize` runs on its executor; two calls may
// interleave at their suspension points and share nothing. Ownership rule:
// shares the checker; the loader must own what it uses.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/file_url.h"
#include "libs/sondrel/diarization/offline/diarization_result.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_models.h"
#include "model_resources/model_resource_checking.h"
#include "platform/mlmodel/ml_model_configuration.h"
#include "transcription/whisper/speaker_diarizing.h"

namespace korvello {

class SondrelSpeakerDiarizer final : public SpeakerDiarizing, public Actor {
public:
  static constexpr std::string_view modelResourceID = "son-drel-speaker-diarization-community-1";

  struct RequiredAsset {
    std::string_view name;
    bool isDirectory;
  };
  // The published set: FBANK and the PLDA projection are computed from these.
  static constexpr std::array<RequiredAsset, 4> requiredAssets = {{
      {"Segmentation.mlmodelc", true},
      {"Embedding.mlmodelc", true},
      {"plda/plda.npz", false},
      {"plda/xvec_transform.npz", false},
  }};

  // Loads the models from the folder that holds the set; the library's own
  // load unless a test replaces it.
  using ModelLoader =
      std::function<Task<sondrel::OfflineDiarizerModels>(FileURL modelsDirectory, MLModelConfiguration configuration)>;

  explicit SondrelSpeakerDiarizer(std::shared_ptr<ModelResourceChecking> modelResourceChecker,
                                  ModelLoader loadModels = {});

  Task<std::vector<DiarizedSpeakerSegment>> diarize(FileURL audioURL) override;

  // Throws `missingModelAssets` naming every asset that is absent or of the
  // wrong kind (a directory where a file belongs, or the other way round).
  static void verifyModelAssets(const FileURL& root);

  // The usable segments (finite, start >= 0, start < end), stably sorted by
  // start, then speaker identifier.
  static std::vector<DiarizedSpeakerSegment> makeDiarizedSegments(const sondrel::DiarizationResult& result);

private:
  const std::shared_ptr<ModelResourceChecking> modelResourceChecker_;
  const ModelLoader loadModels_;
};

}  // namespace korvello
