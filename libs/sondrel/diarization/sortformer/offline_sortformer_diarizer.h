// `OfflineSortformerDiarizer`: diarizes a whole recording with the offline
// Sortformer model. The recording is cut into overlapping windows of 384
// output frames; each new window's speaker slots are matched to the merged
// ones by the best permutation over the overlap, overlapping frames are
// averaged, and the merged probabilities become a finished timeline of its
// own, handed to the caller.
//
//   OfflineSortformerDiarizer diarizer;
//   co_await diarizer.initializeFromModelHub(korvello::MLComputeUnits::all);
//   auto timeline = diarizer.processComplete(samples, 48000.0);
//
// Thread rule: guarded by `lock_`, held for the whole of `processComplete`
// (inference included) and to install a bundle; loads run outside it.
// Ownership rule: keeps no state between recordings; each returned timeline
// belongs to the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/audio/audio_mel_frontend.h"
#include "libs/sondrel/diarization/sortformer/offline_sortformer_config.h"
#include "libs/sondrel/diarization/sortformer/offline_sortformer_models.h"
#include "libs/sondrel/diarization/timeline/diarizer_timeline.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

class OfflineSortformerDiarizer {
public:
  explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                     std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  ~OfflineSortformerDiarizer();

  const OfflineSortformerConfig& config() const { return config_; }
  const AppLogger& logger() const { return logger_; }
  const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
  bool isAvailable() const;

  // A failed load keeps the previous bundle.
  korvello::Task<void> initialize(std::filesystem::path modelPath, korvello::MLComputeUnits computeUnits);
  korvello::Task<void> initializeFromModelHub(korvello::MLComputeUnits computeUnits,
                                              ProgressHandler progressHandler = {});
  void initialize(OfflineSortformerModels models);

  // Mono samples at `sourceSampleRate` (absent: already 16 kHz).
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate = std::nullopt);
  std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile);

  // The permutation-based slot map of a candidate block onto a reference
  // block (n rows of `speakers` values each): K[s] is the merged slot that
  // slot s of the candidate continues.
  static std::vector<std::int64_t> alignSpeakers(std::span<const float> reference, std::span<const float> candidate,
                                                 std::int64_t frames, std::int64_t speakers);

private:
  const AppLogger logger_{"OfflineSortformerDiarizer"};
  const OfflineSortformerConfig config_;
  const DiarizerTimelineConfig timelineConfig_;
  mutable std::mutex lock_;
  // Guarded by lock_.
  AudioMelSpectrogram melSpectrogram_;
  std::optional<OfflineSortformerModels> models_;
};

}  // namespace sondrel
