#include "transcription/whisper/sondrel_speaker_diarizer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "core/log.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_config.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_manager.h"
#include "libs/sondrel/hub/model_hub.h"
#include "transcription/core/transcription_model_load.h"
#include "transcription/whisper/sondrel_speaker_diarizer_error.h"

namespace korvello {

namespace {

using Models = std::shared_ptr<const sondrel::OfflineDiarizerModels>;

const Logger& logger() {
  static const Logger log("com.korvello.Transcription", "SondrelSpeakerDiarizer");
  return log;
}

sondrel::OfflineDiarizerConfig diarizationConfig() {
  using Config = sondrel::OfflineDiarizerConfig;
  Config config;
  config.segmentation = Config::Segmentation::community();
  config.embedding = Config::Embedding::community();
  // No speaker counts: the library decides how many speakers there are.
  config.clustering = Config::Clustering::community();
  config.vbx = Config::VBx::community();
  config.postProcessing = Config::PostProcessing::community();
  // Speakers keep their overlapping speech: attribution judges each word by
  // who covers most of it, and one speaker per moment would drop the other
  // from every overlap (missed speech that no word gains from).
  config.postProcessing.exclusiveSegments = false;
  config.zeroVoteReembed = Config::ZeroVoteReembed::disabled();
  config.exportSettings = Config::Export::none();
  config.exposeChunkEmbeddings = false;
  return config;
}

}  // namespace

SondrelSpeakerDiarizer::SondrelSpeakerDiarizer(std::shared_ptr<ModelResourceChecking> modelResourceChecker,
                                               ModelLoader loadModels)
    : modelResourceChecker_(std::move(modelResourceChecker)),
      loadModels_(loadModels ? std::move(loadModels)
                             : ModelLoader([](FileURL directory, MLModelConfiguration configuration) {
                                 return sondrel::OfflineDiarizerModels::load(std::filesystem::path(directory.fileSystemPath()),
                                                                            configuration);
                               })) {}

Task<std::vector<DiarizedSpeakerSegment>> SondrelSpeakerDiarizer::diarize(FileURL audioURL) {
  co_await hopTo(executor());
  Task<ModelResourceLocation> lookup = modelResourceChecker_->readyResourceLocation(std::string(modelResourceID));
  const ModelResourceLocation location = co_await std::move(lookup);
  checkCancellation();
  verifyModelAssets(location.rootURL);

  // Never downloads, and never deletes or replaces the installed files after
  // a failed load: the installer alone owns them. Stays on for the process.
  sondrel::ModelHub::setOfflineMode(true);
  // The library finds the set by its folder name inside the directory it is given.
  const FileURL modelsDirectory = location.rootURL.deletingLastPathComponent();

  MLModelConfiguration configuration;
  configuration.computeUnits = MLComputeUnits::all;
  // Coroutine rule: named await.
  std::function<Task<Models>()> load = [loader = loadModels_, modelsDirectory, configuration]() -> Task<Models> {
    Task<sondrel::OfflineDiarizerModels> loading = loader(modelsDirectory, configuration);
    sondrel::OfflineDiarizerModels loaded = co_await std::move(loading);
    co_return std::make_shared<const sondrel::OfflineDiarizerModels>(std::move(loaded));
  };
  Task<Models> loading = TranscriptionModelLoad::run<Models>([](Models late) { late.reset(); }, std::move(load));
  Models models = co_await std::move(loading);
  checkCancellation();

  sondrel::OfflineDiarizerManager manager(diarizationConfig());
  manager.initialize(*models);
  models.reset();
  // Diarization reports no progress to the caller.
  Task<sondrel::DiarizationResult> processing =
      manager.process(std::filesystem::path(audioURL.fileSystemPath()), [](std::int64_t, std::int64_t) {});
  sondrel::DiarizationResult result = co_await std::move(processing);
  checkCancellation();
  std::vector<DiarizedSpeakerSegment> segments = makeDiarizedSegments(result);
  // Who spoke when as attribution receives it, the brief stretches too, for
  // checking a diarization against what was said.
  std::string spans;
  for (const DiarizedSpeakerSegment& segment : segments) {
    spans += fmt::format("{}{} {:.2f}-{:.2f}{}", spans.empty() ? "" : ", ", segment.speakerID, segment.startTime,
                         segment.endTime, segment.brief ? " brief" : "");
  }
  logger().debug("Diarized segments: {}", spans);
  co_return segments;
}

void SondrelSpeakerDiarizer::verifyModelAssets(const FileURL& root) {
  std::vector<std::string> missing;
  for (const RequiredAsset& asset : requiredAssets) {
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::status(std::filesystem::path(root.fileSystemPath()) / asset.name, error);
    const bool exists = !error && std::filesystem::exists(status);
    if (!exists || std::filesystem::is_directory(status) != asset.isDirectory) missing.emplace_back(asset.name);
  }
  if (!missing.empty()) throw SondrelSpeakerDiarizerError::missingModelAssets(std::move(missing), root);
}

std::vector<DiarizedSpeakerSegment> SondrelSpeakerDiarizer::makeDiarizedSegments(
    const sondrel::DiarizationResult& result) {
  std::vector<DiarizedSpeakerSegment> segments;
  segments.reserve(result.segments.size() + result.briefSegments.size());
  for (const auto* list : {&result.segments, &result.briefSegments}) {
    for (const sondrel::TimedSpeakerSegment& segment : *list) {
      const float start = segment.startTimeSeconds;
      const float end = segment.endTimeSeconds;
      if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || !(start < end)) continue;
      segments.push_back({segment.speakerId, static_cast<double>(start), static_cast<double>(end), segment.qualityScore,
                          list == &result.briefSegments});
    }
  }
  std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
    if (a.startTime != b.startTime) return a.startTime < b.startTime;
    return compareSpeakerIDs(a.speakerID, b.speakerID) < 0;
  });
  return segments;
}

}  // namespace korvello
