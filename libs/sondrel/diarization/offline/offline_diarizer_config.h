// `OfflineDiarizerConfig`: the one value that sets up every stage of the
// offline diarizer: sliding-window segmentation, embedding extraction,
// agglomerative warm start and VBx clustering, reconstruction, zero-vote
// re-embedding, the embedding export and the chunk embeddings of the result.
//
//   auto config = sondrel::OfflineDiarizerConfig::defaultConfig().withSpeakers(2, 4);
//   config.validate();  // throws OfflineDiarizationError naming the first bad field
//
// Plain values: copy them freely between threads. The presets that are built
// on first use are built once, thread-safely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace sondrel {

struct OfflineDiarizerConfig {
  struct Segmentation {
    double windowDurationSeconds = 10.0;  // > 0
    std::int64_t sampleRate = 16000;      // >= 1
    double minDurationOn = 0.0;           // seconds; >= 0
    double minDurationOff = 0.0;          // seconds; >= 0
    double stepRatio = 0.2;               // hop as a fraction of the window; (0, 1]
    float speechOnsetThreshold = 0.5f;    // [0, 1]; statistics only
    float speechOffsetThreshold = 0.5f;   // [0, speechOnsetThreshold]; validated, read by no stage

    static const Segmentation& community();
    friend bool operator==(const Segmentation&, const Segmentation&) = default;
  };

  // Whether an embedding may be reused for a mask like the previous one.
  struct EmbeddingSkipStrategy {
    struct MaskSimilarity {
      float threshold = 0;
      friend bool operator==(const MaskSimilarity&, const MaskSimilarity&) = default;
    };
    struct None {
      friend bool operator==(const None&, const None&) = default;
    };
    std::variant<MaskSimilarity, None> value = None{};

    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {MaskSimilarity{threshold}}; }
    static EmbeddingSkipStrategy none() { return {None{}}; }
    friend bool operator==(const EmbeddingSkipStrategy&, const EmbeddingSkipStrategy&) = default;
  };

  struct Embedding {
    std::int64_t batchSize = 32;             // PLDA batch; [1, 32]
    bool excludeOverlap = true;
    double minSegmentDurationSeconds = 1.0;  // >= 0
    EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();

    static const Embedding& community();
    friend bool operator==(const Embedding&, const Embedding&) = default;
  };

  struct Clustering {
    double threshold = 0.6;    // (0, 2]
    double warmStartFa = 0.07;  // > 0
    double warmStartFb = 0.8;   // > 0
    std::optional<std::int64_t> minSpeakers;
    std::optional<std::int64_t> maxSpeakers;
    std::optional<std::int64_t> numSpeakers;
    bool constrainedAssignment = true;

    static const Clustering& community();
    friend bool operator==(const Clustering&, const Clustering&) = default;
  };

  struct VBx {
    std::int64_t maxIterations = 20;      // >= 1
    double convergenceTolerance = 0.0001;  // > 0

    static const VBx& community();
    friend bool operator==(const VBx&, const VBx&) = default;
  };

  struct PostProcessing {
    double minGapDurationSeconds = 0.1;  // >= 0
    bool exclusiveSegments = true;

    static const PostProcessing& community();
    friend bool operator==(const PostProcessing&, const PostProcessing&) = default;
  };

  struct ZeroVoteReembed {
    bool enabled = false;
    double minDurationSeconds = 0.4;  // >= 0

    static const ZeroVoteReembed& disabled();
    friend bool operator==(const ZeroVoteReembed&, const ZeroVoteReembed&) = default;
  };

  struct Export {
    std::optional<std::string> embeddingsPath;

    static const Export& none();
    friend bool operator==(const Export&, const Export&) = default;
  };

  // The arguments of the flat form, each mapped to one nested field.
  struct FlatParameters {
    double clusteringThreshold = 0.6;
    double Fa = 0.07;
    double Fb = 0.8;
    double windowDuration = 10.0;
    std::int64_t sampleRate = 16000;
    double segmentationStepRatio = 0.2;
    std::int64_t embeddingBatchSize = 32;
    bool embeddingExcludeOverlap = true;
    EmbeddingSkipStrategy embeddingSkipStrategy = EmbeddingSkipStrategy::none();
    double minSegmentDuration = 1.0;
    double minGapDuration = 0.1;
    bool exclusiveSegments = true;
    float speechOnsetThreshold = 0.5f;
    float speechOffsetThreshold = 0.5f;
    double segmentationMinDurationOn = 0.0;
    double segmentationMinDurationOff = 0.0;
    std::int64_t maxVBxIterations = 20;
    double convergenceTolerance = 0.0001;
    std::optional<std::string> embeddingExportPath;
  };

  Segmentation segmentation;
  Embedding embedding;
  Clustering clustering;
  VBx vbx;
  PostProcessing postProcessing;
  ZeroVoteReembed zeroVoteReembed;
  Export exportSettings;  // "export" is a keyword here
  bool exposeChunkEmbeddings = false;

  // The seven presets and no chunk embeddings.
  static const OfflineDiarizerConfig& defaultConfig();
  // The flat form: speaker counts none, constrained assignment on, zero-vote
  // re-embedding off (0.4 s), no chunk embeddings, whatever the arguments.
  static OfflineDiarizerConfig flat(const FlatParameters& parameters);

  // windowDurationSeconds × sampleRate, truncated toward zero. A product that
  // is not a number counts as 0; one outside the 64-bit range is clamped to it.
  std::int64_t samplesPerWindow() const;
  // stepRatio × samplesPerWindow, truncated toward zero (clamped likewise), at least 1.
  std::int64_t samplesPerStep() const;

  // Throws OfflineDiarizationError (invalidConfiguration or invalidBatchSize)
  // for the first failing field, in a fixed order; changes nothing.
  void validate() const;

  // A copy with the bounds set and no exact count; any values accepted.
  OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;
  // A copy with the exact count set and no bounds; any value accepted.
  OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;

  // The flat accessors.
  double clusteringThreshold() const { return clustering.threshold; }
  void setClusteringThreshold(double value) { clustering.threshold = value; }
  double Fa() const { return clustering.warmStartFa; }
  void setFa(double value) { clustering.warmStartFa = value; }
  double Fb() const { return clustering.warmStartFb; }
  void setFb(double value) { clustering.warmStartFb = value; }
  double windowDuration() const { return segmentation.windowDurationSeconds; }
  void setWindowDuration(double value) { segmentation.windowDurationSeconds = value; }
  std::int64_t sampleRate() const { return segmentation.sampleRate; }
  void setSampleRate(std::int64_t value) { segmentation.sampleRate = value; }
  double segmentationStepRatio() const { return segmentation.stepRatio; }
  void setSegmentationStepRatio(double value) { segmentation.stepRatio = value; }
  std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
  void setEmbeddingBatchSize(std::int64_t value) { embedding.batchSize = value; }
  bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
  void setEmbeddingExcludeOverlap(bool value) { embedding.excludeOverlap = value; }
  const EmbeddingSkipStrategy& embeddingSkipStrategy() const { return embedding.skipStrategy; }
  void setEmbeddingSkipStrategy(EmbeddingSkipStrategy value) { embedding.skipStrategy = value; }
  double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
  void setMinSegmentDuration(double value) { embedding.minSegmentDurationSeconds = value; }
  double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
  void setMinGapDuration(double value) { postProcessing.minGapDurationSeconds = value; }
  bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
  void setExclusiveSegments(bool value) { postProcessing.exclusiveSegments = value; }
  float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
  void setSpeechOnsetThreshold(float value) { segmentation.speechOnsetThreshold = value; }
  float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
  void setSpeechOffsetThreshold(float value) { segmentation.speechOffsetThreshold = value; }
  double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
  void setSegmentationMinDurationOn(double value) { segmentation.minDurationOn = value; }
  double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
  void setSegmentationMinDurationOff(double value) { segmentation.minDurationOff = value; }
  std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
  void setMaxVBxIterations(std::int64_t value) { vbx.maxIterations = value; }
  double convergenceTolerance() const { return vbx.convergenceTolerance; }
  void setConvergenceTolerance(double value) { vbx.convergenceTolerance = value; }
  const std::optional<std::string>& embeddingExportPath() const { return exportSettings.embeddingsPath; }
  void setEmbeddingExportPath(std::optional<std::string> value) { exportSettings.embeddingsPath = std::move(value); }

  friend bool operator==(const OfflineDiarizerConfig&, const OfflineDiarizerConfig&) = default;
};

}  // namespace sondrel
