/*
 * Builds the presets of the diarizer configuration, derives its sample counts, checks its ranges
 * and makes copies with other speaker limits. The presets take their values from the member
 * initializers of the nested structs, so a default is changed there, while `flat` spreads one
 * argument list over the same structs. Nothing here calls `validate`: a configuration can be
 * built, copied and asked for its sample counts while it is still out of range, so the counts must
 * cope with such values. The caller runs `validate` before relying on the documented ranges.
 */
#include "libs/sondrel/diarization/offline/offline_diarizer_config.h"

#include <cmath>
#include <limits>

#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/runtime/number_text.h"

namespace sondrel {
namespace {

// Truncation toward zero that never leaves the 64-bit range: a configuration
// that only passed validation may still multiply to something huge.
std::int64_t truncatedCount(double value) {
  // NaN has to go first: it compares false with both limits below and would reach the cast, which
  // is undefined for it.
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double, while the largest 64-bit integer, 2^63 - 1, is not. The upper test
  // therefore uses >= against 2^63 itself.
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (value >= limit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::string number(double value) { return shortestDoubleText(value); }

}  // namespace

// Like the other presets, a function-local static: it is built on the first call, and the
// reference stays valid until static objects are destroyed at exit.
const OfflineDiarizerConfig::Segmentation& OfflineDiarizerConfig::Segmentation::community() {
  static const Segmentation preset{};
  return preset;
}

const OfflineDiarizerConfig::Embedding& OfflineDiarizerConfig::Embedding::community() {
  static const Embedding preset{};
  return preset;
}

const OfflineDiarizerConfig::Clustering& OfflineDiarizerConfig::Clustering::community() {
  static const Clustering preset{};
  return preset;
}

const OfflineDiarizerConfig::VBx& OfflineDiarizerConfig::VBx::community() {
  static const VBx preset{};
  return preset;
}

const OfflineDiarizerConfig::PostProcessing& OfflineDiarizerConfig::PostProcessing::community() {
  static const PostProcessing preset{};
  return preset;
}

const OfflineDiarizerConfig::ZeroVoteReembed& OfflineDiarizerConfig::ZeroVoteReembed::disabled() {
  static const ZeroVoteReembed preset{};
  return preset;
}

const OfflineDiarizerConfig::Export& OfflineDiarizerConfig::Export::none() {
  static const Export preset{};
  return preset;
}

// The initializers are positional and must keep the order in which the members are declared. Each
// nested preset is copied in, so the result shares no state with it.
const OfflineDiarizerConfig& OfflineDiarizerConfig::defaultConfig() {
  static const OfflineDiarizerConfig preset{Segmentation::community(),    Embedding::community(),
                                            Clustering::community(),      VBx::community(),
                                            PostProcessing::community(),  ZeroVoteReembed::disabled(),
                                            Export::none(),               false};
  return preset;
}

OfflineDiarizerConfig OfflineDiarizerConfig::flat(const FlatParameters& p) {
  OfflineDiarizerConfig config;
  // Positional as well. Neighbouring fields of the same type, such as the two minimum durations or
  // the two thresholds, would still compile if swapped, so check the order whenever a member is
  // added or moved.
  config.segmentation = Segmentation{p.windowDuration,
                                     p.sampleRate,
                                     p.segmentationMinDurationOn,
                                     p.segmentationMinDurationOff,
                                     p.segmentationStepRatio,
                                     p.speechOnsetThreshold,
                                     p.speechOffsetThreshold};
  config.embedding = Embedding{p.embeddingBatchSize, p.embeddingExcludeOverlap, p.minSegmentDuration,
                               p.embeddingSkipStrategy};
  // The three empty values are the minimum, maximum and exact speaker counts; `true` is the
  // constrained assignment.
  config.clustering = Clustering{p.clusteringThreshold, p.Fa, p.Fb, std::nullopt, std::nullopt, std::nullopt, true};
  config.vbx = VBx{p.maxVBxIterations, p.convergenceTolerance};
  config.postProcessing = PostProcessing{p.minGapDuration, p.exclusiveSegments};
  // These constants repeat the defaults of the struct and must change with them, or `flat({})`
  // stops being equal to `defaultConfig()`.
  config.zeroVoteReembed = ZeroVoteReembed{false, 0.4};
  config.exportSettings = Export{p.embeddingExportPath};
  config.exposeChunkEmbeddings = false;
  return config;
}

// With the defaults, 10.0 s × 16000 gives 160000 samples.
std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
  return truncatedCount(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

// With the defaults, 0.2 × 160000 gives 32000. For a window of one sample, 0.2 truncates to 0 and
// is raised to 1, so a window moved by this step always advances.
std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
  const std::int64_t step = truncatedCount(segmentation.stepRatio * static_cast<double>(samplesPerWindow()));
  return step < 1 ? 1 : step;
}

// The conditions are written as `!(x > 0)` and not `x <= 0` so that NaN, which fails every
// comparison, is rejected too. The order of the checks decides which error a configuration with
// several bad fields reports.
void OfflineDiarizerConfig::validate() const {
  using Error = OfflineDiarizationError;
  const double t = clustering.threshold;
  if (!(t > 0 && t <= 2)) throw Error::invalidConfiguration("clustering.threshold must be within (0, 2], got " + number(t));
  const double fa = clustering.warmStartFa;
  const double fb = clustering.warmStartFb;
  if (!(fa > 0 && fb > 0)) {
    throw Error::invalidConfiguration("clustering warm-start Fa/Fb must be positive (Fa=" + number(fa) +
                                      ", Fb=" + number(fb) + ")");
  }
  // Infinity passes this check; `samplesPerWindow` then clamps the product.
  if (!(segmentation.windowDurationSeconds > 0)) {
    throw Error::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                      number(segmentation.windowDurationSeconds));
  }
  if (!(segmentation.sampleRate >= 1)) throw Error::invalidConfiguration("sampleRate must be positive");
  const double r = segmentation.stepRatio;
  if (!(r > 0 && r <= 1)) throw Error::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " + number(r));
  if (!(embedding.batchSize >= 1)) throw Error::invalidBatchSize("embeddingBatchSize must be > 0");
  if (!(embedding.batchSize <= 32)) {
    throw Error::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
  }
  if (!(vbx.maxIterations >= 1)) {
    throw Error::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
  }
  if (!(vbx.convergenceTolerance > 0)) throw Error::invalidConfiguration("convergenceTolerance must be positive");
  if (!(embedding.minSegmentDurationSeconds >= 0)) {
    throw Error::invalidConfiguration("embedding.minSegmentDuration must be >= 0");
  }
  if (!(postProcessing.minGapDurationSeconds >= 0)) throw Error::invalidConfiguration("minGapDuration must be >= 0");
  if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
    throw Error::invalidConfiguration("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                                      number(zeroVoteReembed.minDurationSeconds));
  }
  if (!(segmentation.minDurationOn >= 0)) throw Error::invalidConfiguration("segmentation.minDurationOn must be >= 0");
  if (!(segmentation.minDurationOff >= 0)) throw Error::invalidConfiguration("segmentation.minDurationOff must be >= 0");
  const float on = segmentation.speechOnsetThreshold;
  if (!(on >= 0 && on <= 1)) {
    throw Error::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " + shortestFloatText(on));
  }
  const float off = segmentation.speechOffsetThreshold;
  // The onset was checked just above, so `off <= on` also keeps the offset at or below 1. An onset
  // of 0.5 with an offset of 0.6 fails here although both lie in [0, 1].
  if (!(off >= 0 && off <= on)) {
    throw Error::invalidConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                                      shortestFloatText(off));
  }
}

// An empty argument clears that bound instead of keeping the old one.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.minSpeakers = min;
  copy.clustering.maxSpeakers = max;
  copy.clustering.numSpeakers = std::nullopt;
  return copy;
}

// Clears both bounds, so the exact count never stands beside limits from an earlier call.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.numSpeakers = exactly;
  copy.clustering.minSpeakers = std::nullopt;
  copy.clustering.maxSpeakers = std::nullopt;
  return copy;
}

}  // namespace sondrel
