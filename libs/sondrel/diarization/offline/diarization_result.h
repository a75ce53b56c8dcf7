// What the library's diarizers return: the timed speaker segments of a
// recording with per-speaker embeddings, optional per-chunk embeddings and
// the stage timings. `PipelineTimings` and `ChunkEmbedding` have a JSON form
// whose keys are their field names, in field order.
//
// Plain values: copy them freely between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/uuid.h"

namespace sondrel {

struct TimedSpeakerSegment {
  korvello::Uuid id;  // fresh per segment
  std::string speakerId;
  std::vector<float> embedding;
  float startTimeSeconds = 0;
  float endTimeSeconds = 0;
  float qualityScore = 0;

  TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                      float endTimeSeconds, float qualityScore);

  // Not clamped: a reversed span has a negative duration.
  float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }

  friend bool operator==(const TimedSpeakerSegment&, const TimedSpeakerSegment&) = default;
};

struct PipelineTimings {
  double modelCompilationSeconds = 0;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  double speakerClusteringSeconds = 0;
  double postProcessingSeconds = 0;
  double totalInferenceSeconds = 0;   // segmentation + embedding extraction + clustering
  double totalProcessingSeconds = 0;  // all six stages, summed in field order

  PipelineTimings() = default;
  // Derives the two totals from the six stages.
  PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                  double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

  // Each stage's share of the total in percent, keyed "Model Compilation",
  // "Audio Loading", "Segmentation", "Embedding Extraction", "Speaker
  // Clustering", "Post Processing"; empty unless the total is above 0.
  std::map<std::string, double> stagePercentages() const;
  // The largest stage's name; ties (and not-a-number values) keep the earlier stage.
  std::string bottleneckStage() const;

  friend bool operator==(const PipelineTimings&, const PipelineTimings&) = default;
};

struct ChunkEmbedding {
  std::string speakerId;
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  double startTimeSeconds = 0;
  double endTimeSeconds = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;

  friend bool operator==(const ChunkEmbedding&, const ChunkEmbedding&) = default;
};

struct DiarizationResult {
  std::vector<TimedSpeakerSegment> segments;
  // Stretches the frames give a speaker, too short to stand as segments.
  std::vector<TimedSpeakerSegment> briefSegments;
  std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  std::optional<PipelineTimings> timings;

  friend bool operator==(const DiarizationResult&, const DiarizationResult&) = default;
};

// Every key, in field order; the totals as stored.
nlohmann::ordered_json toJson(const PipelineTimings& timings);
// Requires every key (korvello::JsonError otherwise); keeps the stored totals.
PipelineTimings pipelineTimingsFromJson(const nlohmann::json& json);

nlohmann::ordered_json toJson(const ChunkEmbedding& embedding);
// Requires every key (korvello::JsonError otherwise).
ChunkEmbedding chunkEmbeddingFromJson(const nlohmann::json& json);

}  // namespace sondrel
