// `BrintholmOSSLomarindTessivaneConfigurationFactory`: turns the speech half
// of a runtime configuration into the recognizer's configuration object
// (local folders only, nothing loaded or downloaded on creation) and its
// decoding options for a whole file or for one fragment of at most 30 s.
// Stateless.
#pragma once

#include <memory>
#include <optional>

#include "libs/lomarind/models/decoding_options.h"
#include "libs/lomarind/models/lomarind_config.h"
#include "transcription/lomarind/lomarind_tessivane_runtime_configuration.h"

namespace korvello {

class BrintholmOSSLomarindTessivaneConfigurationFactory {
public:
  using SpeechRecognition = LomarindTessivaneRuntimeConfiguration::SpeechRecognition;

  std::shared_ptr<lomarind::LomarindConfig> lomarindConfig(const SpeechRecognition& configuration) const;
  // Cut at voice activity, special tokens kept, 1 s window clip time.
  lomarind::DecodingOptions fullAudioDecodingOptions(const SpeechRecognition& configuration) const;
  // No chunking, special tokens skipped, no window clip time.
  lomarind::DecodingOptions fragmentDecodingOptions(const SpeechRecognition& configuration) const;
  lomarind::DecodingOptions decodingOptions(const SpeechRecognition& configuration, bool skipsSpecialTokens,
                                            std::optional<lomarind::ChunkingStrategy> chunkingStrategy,
                                            float windowClipTime) const;
};

}  // namespace korvello
