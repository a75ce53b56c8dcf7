// `DiarizerManager`: the chunked speaker diarizer. It cuts 16 kHz audio
// into chunks of at most 10 s, finds up to three local speakers per chunk
// with the segmentation model, embeds each with the speaker embedding model
// and maps it to a speaker of its table, so speaker numbering persists
// across chunks and calls.
//
//   DiarizerManager diarizer;
//   diarizer.initialize(DiarizerModels::load(segmentationPath, embeddingPath));
//   DiarizationResult result = diarizer.performCompleteDiarization(samples, 16000);
//
// No lock: every operation runs synchronously on the caller's thread, and
// one thread at a time uses an instance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "libs/sondrel/diarization/offline/diarization_result.h"
#include "libs/sondrel/diarization/offline/diarizer_config.h"
#include "libs/sondrel/diarization/online/audio_validation.h"
#include "libs/sondrel/diarization/online/diarizer_models.h"
#include "libs/sondrel/diarization/online/embedding_extractor.h"
#include "libs/sondrel/diarization/online/segmentation_processor.h"
#include "libs/sondrel/diarization/online/speaker_manager.h"
#include "libs/sondrel/runtime/aligned_memory_optimizer.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

class DiarizerManager {
public:
  explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());

  const AppLogger& logger() const { return logger_; }
  const DiarizerConfig& config() const { return config_; }
  bool isAvailable() const { return models_.has_value(); }
  std::shared_ptr<korvello::MLModel> segmentationModel() const;
  const SegmentationProcessor& segmentationProcessor() const { return segmentationProcessor_; }
  const std::optional<EmbeddingExtractor>& embeddingExtractor() const { return embeddingExtractor_; }
  void setEmbeddingExtractor(std::optional<EmbeddingExtractor> extractor) { embeddingExtractor_ = std::move(extractor); }
  SpeakerManager& speakerManager() { return speakerManager_; }
  const SpeakerManager& speakerManager() const { return speakerManager_; }
  // Replaces the speaker table wholesale.
  void setSpeakerManager(SpeakerManager table) { speakerManager_ = std::move(table); }

  // Replaces earlier models and the extractor; the speaker table stays.
  void initialize(DiarizerModels models);
  // Drops the models; the extractor and the speaker table stay.
  void cleanup();

  bool validateEmbedding(std::span<const float> embedding) const;
  AudioValidationResult validateAudio(std::span<const float> samples) const;
  // Adds the speakers the table lacks; those it holds stay.
  void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

  // One 256-value embedding of the whole sample, not normalized. Throws
  // DiarizerError (notInitialized, processingFailed when the segmentation
  // model states no frame count, embeddingExtractionFailed).
  std::vector<float> extractSpeakerEmbedding(std::span<const float> samples) const;

  // Throws DiarizerError::notInitialized, DiarizerError::processingFailed
  // for a rate other than 16 kHz or a chunk plan that cannot work (before
  // any prediction), and any chunk's error (earlier chunks' speakers stay
  // in the table).
  DiarizationResult performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate,
                                               double atTime = 0,
                                               const std::function<void(double)>& progressHandler = {});

private:
  struct ChunkOutcome {
    std::vector<TimedSpeakerSegment> segments;
    double segmentationSeconds = 0;
    double embeddingSeconds = 0;
    double clusteringSeconds = 0;
  };
  ChunkOutcome processChunk(std::span<const float> chunk, const korvello::MLModel& segmentation,
                            std::vector<float>& buffer, double chunkOffset);

  AppLogger logger_{"Diarizer"};
  DiarizerConfig config_;
  std::optional<DiarizerModels> models_;
  SegmentationProcessor segmentationProcessor_;
  std::optional<EmbeddingExtractor> embeddingExtractor_;
  AudioValidation audioValidation_;
  std::shared_ptr<AlignedMemoryOptimizer> memoryOptimizer_ = std::make_shared<AlignedMemoryOptimizer>();
  SpeakerManager speakerManager_;
};

}  // namespace sondrel
