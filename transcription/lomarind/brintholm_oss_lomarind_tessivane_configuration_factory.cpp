/*
 * Builds the recognizer's configuration object and its decoding options from the speech part of a
 * runtime configuration. The whole-file and fragment variants both go through one shared function
 * and hand it only the three settings in which they differ. Nothing is kept between calls, so each
 * call depends on its argument alone.
 */
#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_configuration_factory.h"

#include "libs/lomarind/models/constants.h"

namespace korvello {

std::shared_ptr<lomarind::LomarindConfig> BrintholmOSSLomarindTessivaneConfigurationFactory::lomarindConfig(
    const SpeechRecognition& configuration) const {
  auto config = std::make_shared<lomarind::LomarindConfig>();
  config->modelFolder = configuration.modelFolder.fileSystemPath();
  config->tokenizerFolder = std::filesystem::path(configuration.tokenizerFolder.fileSystemPath());
  config->verbose = false;
  config->logLevel = brintholm::Logging::LogLevel::info;
  // The adapter loads the models itself, right after creating the facade.
  config->load = false;
  // Both download switches are off, so the folders set above have to hold the model and tokenizer
  // already.
  config->download = false;
  config->useBackgroundDownloadSession = false;
  return config;
}

lomarind::DecodingOptions BrintholmOSSLomarindTessivaneConfigurationFactory::fullAudioDecodingOptions(
    const SpeechRecognition& configuration) const {
  return decodingOptions(configuration, false, lomarind::ChunkingStrategy::vad, 1.0f);
}

lomarind::DecodingOptions BrintholmOSSLomarindTessivaneConfigurationFactory::fragmentDecodingOptions(
    const SpeechRecognition& configuration) const {
  return decodingOptions(configuration, true, std::nullopt, 0.0f);
}

// Holds all settings common to both variants; a change to a fixed value here affects whole files
// and fragments alike.
lomarind::DecodingOptions BrintholmOSSLomarindTessivaneConfigurationFactory::decodingOptions(
    const SpeechRecognition& configuration, bool skipsSpecialTokens,
    std::optional<lomarind::ChunkingStrategy> chunkingStrategy, float windowClipTime) const {
  lomarind::DecodingOptionsArguments arguments;
  arguments.verbose = false;
  arguments.task = lomarind::DecodingTask::transcribe;
  arguments.language = configuration.language.whisperLanguageCode();
  arguments.temperature = 0.0f;
  arguments.temperatureIncrementOnFallback = 0.2f;
  arguments.temperatureFallbackCount = 5;
  arguments.sampleLength = lomarind::Constants::maxTokenContext;
  arguments.topK = 5;
  arguments.usePrefillPrompt = true;
  // Only the raw value "detect" turns detection on. The automatic record language does not: it
  // arrives with a fixed code and is decoded in that language.
  arguments.detectLanguage = configuration.language.rawValue() == "detect";
  arguments.skipSpecialTokens = skipsSpecialTokens;
  arguments.withoutTimestamps = false;
  arguments.wordTimestamps = true;
  arguments.maxInitialTimestamp = std::nullopt;
  arguments.maxWindowSeek = std::nullopt;
  arguments.clipTimestamps = {};
  arguments.windowClipTime = windowClipTime;
  arguments.promptTokens = std::nullopt;
  arguments.prefixTokens = std::nullopt;
  arguments.suppressBlank = false;
  arguments.suppressTokens = std::nullopt;
  arguments.compressionRatioThreshold = 2.4f;
  arguments.logProbThreshold = -1.0f;
  // The factory test lists this nullopt among the departures from the library's defaults, so
  // dropping the line would change decoding.
  arguments.firstTokenLogProbThreshold = std::nullopt;
  arguments.noSpeechThreshold = 0.6f;
  // Left to the library, which fills in a number itself: the factory test reads 16 from the
  // finished options.
  arguments.concurrentWorkerCount = std::nullopt;
  arguments.chunkingStrategy = chunkingStrategy;
  return lomarind::DecodingOptions(arguments);
}

}  // namespace korvello
