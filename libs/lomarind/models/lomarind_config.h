// `LomarindConfig`: what a caller fills in once to create the recognition
// facade: where the models come from (model name, hub repository, access
// token, hub endpoint, local folders), how they run (compute units, audio
// input options), which stages replace the standard ones, and the logging
// and start-up switches. It only holds values: nothing is validated, merged
// or defaulted here; the facade reads absent fields as its defaults.
//
//   auto config = std::make_shared<LomarindConfig>(LomarindConfig{
//       .modelFolder = folder, .computeOptions = ModelComputeOptions(), .load = true});
//   config->audioInputConfig = AudioInputOptions{ChannelMode::specificChannel(0), AudioLoadingMode::incremental()};
//
// The access token is a secret: it is handed to the hub client only, never
// logged.
//
// Thread rule: no lock; one caller fills it in before the facade is made,
// and the facade reads it while it is made. Ownership rule: shared by
// reference (`std::shared_ptr`); stage fields are shared references, so the
// configuration and the facade hold the very same objects.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/audio/audio_input_options.h"
#include "libs/lomarind/audio/audio_processing.h"
#include "libs/lomarind/audio/voice_activity_detector.h"
#include "libs/lomarind/decoding/logits_filtering.h"
#include "libs/lomarind/pipeline/segment_seeker.h"
#include "libs/lomarind/decoding/text_decoding.h"
#include "libs/lomarind/models/feature_extractor.h"
#include "libs/lomarind/models/model_variant.h"

namespace lomarind {

struct LomarindConfig {
  // The model variant to look for in the repository when no folder is given.
  std::optional<std::string> model{};
  // Where downloaded models are kept.
  std::optional<std::filesystem::path> downloadBase{};
  // The hub repository; absent: the facade's default.
  std::optional<std::string> modelRepo{};
  // The hub access token.
  std::optional<std::string> modelToken{};
  // The hub's base address; absent: the default endpoint.
  std::optional<std::string> modelEndpoint{};
  // A local folder that already holds the models.
  std::optional<std::string> modelFolder{};
  // The tokenizer files' folder; absent: `downloadBase`.
  std::optional<std::filesystem::path> tokenizerFolder{};
  std::optional<ModelComputeOptions> computeOptions{};
  std::optional<AudioInputOptions> audioInputConfig{};
  std::shared_ptr<AudioProcessing> audioProcessor{};
  std::shared_ptr<FeatureExtracting> featureExtractor{};
  std::shared_ptr<AudioEncoding> audioEncoder{};
  std::shared_ptr<TextDecoding> textDecoder{};
  // Extra filters handed to the text decoder.
  std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters{};
  std::shared_ptr<SegmentSeeking> segmentSeeker{};
  // The detector used where audio is cut at quiet points.
  std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector{};
  // Logging on; off sets the shared level to `none`.
  bool verbose = false;
  // The shared level while `verbose` is on.
  brintholm::Logging::LogLevel logLevel = brintholm::Logging::LogLevel::info;
  // True: the models are prewarmed after they are set up.
  std::optional<bool> prewarm{};
  // True: loaded at creation; false: not; absent: loaded when `modelFolder` is given.
  std::optional<bool> load{};
  // Whether models may be downloaded from the hub.
  bool download = false;
  bool useBackgroundDownloadSession = false;
};

}  // namespace lomarind
