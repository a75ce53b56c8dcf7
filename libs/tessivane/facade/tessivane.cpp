/*
 * Creates the diarization facade and carries its calls through to the back end. Creation sets the
 * log level, then chooses or builds the back end, then downloads and loads if asked, and hands out
 * a facade only when all of that has succeeded. Each diarization first makes sure the models are
 * loaded and then forwards samples, options and callback. The RTTM conversion is static and works
 * on a finished result, so it needs no back end.
 */
#include "libs/tessivane/facade/tessivane.h"

#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/model_manager.h"
#include "libs/tessivane/facade/tessivane_diarizer.h"
#include "libs/tessivane/facade/tessivane_error.h"
#include "libs/tessivane/kestrane/kestrane_model_loader.h"

namespace tessivane {

KestraneModelDescriptions kestraneModelDescriptions() {
  using korvello::MLComputeUnits;
  return KestraneModelDescriptions{
      segmenterModelInfo(std::nullopt, std::nullopt, MLComputeUnits::cpuOnly),
      embedderModelInfo(std::nullopt, std::nullopt, MLComputeUnits::cpuAndNeuralAccelerator),
      pldaModelInfo(),
  };
}

korvello::Task<std::shared_ptr<Tessivane>> Tessivane::create(std::shared_ptr<TessivaneConfig> config) {
  // Comes first so that building, downloading and loading already run at the chosen level. The
  // level is process-wide: creating a second facade changes it for the first one too.
  brintholm::Logging::updateLogLevel(config->verbose ? config->logLevel : brintholm::Logging::LogLevel::none);
  // A ready back end wins over the configuration's type, so even a plain TessivaneConfig is
  // accepted when it carries one.
  std::shared_ptr<Diarizer> diarizer = config->diarizer;
  if (!diarizer) {
    std::shared_ptr<const KestraneConfig> kestrane = std::dynamic_pointer_cast<const KestraneConfig>(config);
    if (!kestrane) {
      throw TessivaneError::invalidConfiguration("Config must be KestraneConfig or provide custom diarizer");
    }
    KestraneModelDescriptions models = kestraneModelDescriptions();
    diarizer = TessivaneDiarizer::kestrane(kestrane, std::move(models.segmenter), std::move(models.embedder),
                                           std::move(models.clusterer), nullptr);
  }
  // Downloading must finish before loading starts, as the load may need the files it brings. An
  // error in either leaves create through the awaited task, and no facade is returned.
  if (config->download) {
    korvello::Task<void> downloading = diarizer->downloadModels();
    co_await std::move(downloading);
  }
  if (config->load) {
    korvello::Task<void> loading = diarizer->loadModels();
    co_await std::move(loading);
  }
  co_return std::make_shared<Tessivane>(std::move(diarizer));
}

korvello::Task<void> Tessivane::ensureModelsLoaded() {
  // Diarizer has no such operation, so the cast finds out whether the back end is also a model
  // manager. If it is not, the task ends without doing anything.
  if (auto manager = std::dynamic_pointer_cast<brintholm::ModelManager>(diarizer_)) {
    korvello::Task<void> loading = manager->ensureModelsLoaded();
    co_await std::move(loading);
  }
}

korvello::Task<void> Tessivane::unloadModels() {
  korvello::Task<void> unloading = diarizer_->unloadModels();
  co_await std::move(unloading);
}

// The loading step is awaited on every call, so a caller may diarize straight after create, even
// with load off, when the back end is a model manager.
korvello::Task<DiarizationResult> Tessivane::diarize(std::span<const float> audioArray,
                                                     std::shared_ptr<const DiarizationOptions> options,
                                                     DiarizationProgressCallback progressCallback) {
  korvello::Task<void> loading = ensureModelsLoaded();
  co_await std::move(loading);
  // Held for the call: replacing the back end meanwhile does not end it.
  std::shared_ptr<Diarizer> diarizer = diarizer_;
  korvello::Task<DiarizationResult> diarizing =
      diarizer->diarize(audioArray, std::move(options), std::move(progressCallback));
  co_return co_await std::move(diarizing);
}

std::vector<RTTMLine> Tessivane::generateRTTM(
    const DiarizationResult& result, const SpeakerInfoStrategy& strategy,
    const std::optional<std::vector<std::shared_ptr<lomarind::TranscriptionResult>>>& transcription,
    const std::string& fileName) {
  // Tests whether a list was given, not whether it has entries: an empty list still takes this
  // path and does not fall back to speaker turns.
  if (transcription) {
    std::vector<WordWithSpeaker> words;
    for (const std::vector<SpeakerSegment>& segments : result.addSpeakerInfo(*transcription, strategy)) {
      for (const SpeakerSegment& segment : segments) {
        for (const SpeakerWordTiming& word : segment.speakerWords) {
          // Flattens the nested segments in their order and takes the speaker from the word, not
          // from the segment around it.
          words.push_back(WordWithSpeaker{word.wordTiming, word.speaker.speakerId()});
        }
      }
    }
    return RTTMLine::fromWords(words, fileName);
  }
  // updateSegments rebuilds the segments in place, so it runs on a copy and the caller's result
  // keeps its own.
  DiarizationResult copy = result;
  copy.updateSegments(0);
  std::vector<RTTMLine> lines;
  for (const SpeakerSegment& segment : copy.segments) {
    // An RTTM line holds a start and a duration, not an end: a turn from 1.5 to 4.0 seconds is
    // written with duration 2.5.
    const float duration = segment.endTime - segment.startTime;
    // The test is for a present id, so speaker 0 counts as known; only a turn without an id is
    // written as UNKNOWN.
    if (std::optional<std::int64_t> speaker = segment.speaker.speakerId()) {
      lines.push_back(RTTMLine::make(fileName, *speaker, segment.startTime, duration, "<NA>"));
    } else {
      lines.push_back(RTTMLine{fileName, segment.startTime, duration, "<NA>", "UNKNOWN"});
    }
  }
  return lines;
}

}  // namespace tessivane
