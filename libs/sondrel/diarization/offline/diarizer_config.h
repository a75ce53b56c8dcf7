// Settings and model locations of the library's chunked diarizer, which
// shares the result vocabulary of diarization_result.h. Plain values.
#pragma once

#include <cstdint>
#include <filesystem>

namespace sondrel {

struct DiarizerConfig {
  float clusteringThreshold = 0.7f;
  float minSpeechDuration = 1.0f;           // seconds
  float minEmbeddingUpdateDuration = 2.0f;  // seconds
  float minSilenceGap = 0.5f;               // seconds
  std::int64_t numClusters = -1;            // -1: no fixed count
  float minActiveFramesCount = 10.0f;
  bool debugMode = false;
  float chunkDuration = 10.0f;  // seconds
  float chunkOverlap = 0.0f;    // seconds

  static const DiarizerConfig& defaultConfig() {
    static const DiarizerConfig preset{};
    return preset;
  }
  friend bool operator==(const DiarizerConfig&, const DiarizerConfig&) = default;
};

struct ModelPaths {
  std::filesystem::path segmentationPath;
  std::filesystem::path embeddingPath;
  friend bool operator==(const ModelPaths&, const ModelPaths&) = default;
};

}  // namespace sondrel
