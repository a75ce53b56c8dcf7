// The recognition facade's language detection: one window through the mel
// spectrogram, the encoder and the decoder's language step.
#include <filesystem>

#include "core/concurrency/cancellation.h"
#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/token_sampling.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/facade/lomarind.h"

namespace lomarind {
namespace {

// The window in samples when the feature extractor names none. It equals thirty seconds at 16,000
// samples a second (480000 / 16000 = 30), the same span as the read limit below.
constexpr std::int64_t kDetectionDefaultWindow = 480000;
constexpr double kDetectionReadSeconds = 30.0;
constexpr std::uint32_t kDetectionChunkFrames = 1024;

// Built fresh per call: no caller option takes part in the detection pass.
DecodingOptions languageDetectionOptions() {
  DecodingOptionsArguments arguments;
  arguments.verbose = brintholm::Logging::sharedLoggingEnabled();
  arguments.task = DecodingTask::transcribe;
  arguments.temperature = 0.0f;
  arguments.temperatureIncrementOnFallback = 0.2f;
  arguments.temperatureFallbackCount = 5;
  arguments.sampleLength = 224;
  arguments.topK = 5;
  arguments.usePrefillPrompt = true;
  arguments.detectLanguage = false;
  arguments.windowClipTime = 1.0f;
  arguments.suppressTokens = std::vector<std::int64_t>{};
  arguments.compressionRatioThreshold = 2.4f;
  arguments.logProbThreshold = -1.0f;
  arguments.firstTokenLogProbThreshold = -1.5f;
  arguments.noSpeechThreshold = 0.6f;
  arguments.concurrentWorkerCount = 16;
  return DecodingOptions(arguments);
}

}  // namespace

korvello::Task<LanguageDetectionResult> Lomarind::detectLanguage(std::string audioPath) {
  std::error_code ignored;
  // The overload with an error code returns false on a failing status check instead of throwing,
  // so an unreadable path also ends in loadAudioFailed.
  if (!std::filesystem::exists(audioPath, ignored)) {
    throw WhisperError::loadAudioFailed("Resource path does not exist " + audioPath);
  }
  // Reading stops at 30 seconds, so a long file costs no more than a short one. Summing the
  // channels keeps speech that sits on one side only.
  korvello::AudioPCMBuffer buffer = AudioProcessor::loadAudio(audioPath, ChannelMode::sumChannels(), 0.0,
                                                              kDetectionReadSeconds, std::nullopt);
  std::vector<float> samples = AudioProcessor::convertBufferToArray(buffer, kDetectionChunkFrames);
  co_return co_await detectLangauge(std::move(samples));
}

korvello::Task<LanguageDetectionResult> Lomarind::detectLangauge(std::vector<float> audioArray) {
  // A prewarmed facade goes through this load too, since prewarming keeps no models. It must come
  // first: the multilingual check and the tokenizer below depend on what loading sets.
  if (modelState() != brintholm::ModelState::loaded) co_await loadModels(false);
  if (!textDecoder()->isModelMultilingual()) {
    throw WhisperError::decodingFailed("Language detection not supported for this model");
  }
  // The local shared pointer keeps this tokenizer alive over the awaits below, even if another one
  // is set meanwhile.
  const std::shared_ptr<const WhisperTokenizer> whisperTokenizer = tokenizer();
  if (!whisperTokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");

  const DecodingOptions options = languageDetectionOptions();
  // The prompt holds just the start token and no language token, so the language is what the
  // decoder has to predict next.
  std::shared_ptr<DecodingInputsType> decoderInputs =
      textDecoder()->prepareDecoderInputs({whisperTokenizer->specialTokens().startOfTranscriptToken});

  const std::int64_t window = featureExtractor()->windowSamples().value_or(kDetectionDefaultWindow);
  // Shorter input is padded and longer input cut: 1000 samples and 600000 samples both become one
  // window of 480000.
  std::shared_ptr<AudioProcessorOutputType> audio = audioProcessor()->padOrTrim(audioArray, 0, window);
  if (!audio) throw WhisperError::transcriptionFailed("Audio samples are nil");

  std::shared_ptr<FeatureExtractorOutputType> mel = co_await featureExtractor()->logMelSpectrogram(audio);
  if (!mel) throw WhisperError::transcriptionFailed("Mel output is nil");
  std::shared_ptr<AudioEncoderOutputType> encoded = co_await audioEncoder()->encodeFeatures(mel);
  if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");

  auto sampler = std::make_shared<GreedyTokenSampler>(0.0f, whisperTokenizer->specialTokens().endToken, options);
  bool failed = false;
  DecodingResult result;
  try {
    result = co_await textDecoder()->detectLanguage(encoded, decoderInputs, sampler, options,
                                                    brintholm::Float16::fromFloat(0.0f));
  } catch (const korvello::CancellationError&) {
    // Cancellation has to pass unchanged, or the catch-all below would report it as a failed
    // detection.
    throw;
  } catch (...) {
    failed = true;
  }
  // Other decoder errors end in this one message, whatever their type.
  if (failed) throw WhisperError::decodingFailed("Language detection failed");
  co_return LanguageDetectionResult{result.language, result.languageProbs};
}

}  // namespace lomarind
