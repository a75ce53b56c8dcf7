// The first stage of the offline diarizer: cuts the recording into
// overlapping windows, runs the powerset segmentation model over batches of
// up to 8 windows and turns every model frame into log-probabilities of the
// powerset classes and a 0/1 activity weight per local speaker (three per
// window). Each decoded chunk goes to an optional handler as soon as it
// exists; the whole output (or, as asked, only its speaker weights) is
// returned at the end. Also: the frame-weight resampling plan of the
// embedding stage, and logSumExp.
//
//   OfflineSegmentationProcessor processor;
//   auto output = co_await processor.process(source, *models.segmentationModel, config,
//                                            [&](const SegmentationChunk& chunk) { return consumerGone(chunk); });
//
// A processor serves one run on its caller's task; its tensor pool guards
// itself. The source and the model must outlive the awaited run. The
// handler runs synchronously inside the decode loop and must be quick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/concurrency/task.h"
#include "core/trace_interval.h"
#include "libs/sondrel/audio/audio_sample_source.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_config.h"
#include "libs/sondrel/runtime/aligned_memory_optimizer.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

// One window's weight of each local speaker in each frame, frame after
// frame in one block: an hour holds thousands of windows, and a vector per
// frame took several times the size of its three values.
class SpeakerFrameWeights {
public:
  SpeakerFrameWeights() = default;
  // All 0.
  SpeakerFrameWeights(std::int64_t frames, std::int64_t speakers);
  // One row per frame; shorter rows are padded with 0 to the longest.
  SpeakerFrameWeights(const std::vector<std::vector<float>>& rows);  // NOLINT(google-explicit-constructor)

  std::int64_t frames() const { return frames_; }
  std::int64_t speakers() const { return speakers_; }
  bool empty() const { return frames_ == 0; }
  void clear() { *this = SpeakerFrameWeights(); }
  std::span<const float> row(std::int64_t frame) const {
    return {values_.data() + frame * speakers_, static_cast<std::size_t>(speakers_)};
  }
  std::span<float> row(std::int64_t frame) {
    return {values_.data() + frame * speakers_, static_cast<std::size_t>(speakers_)};
  }
  // A copy of one frame's row.
  std::vector<float> frame(std::int64_t frame) const;
  friend bool operator==(const SpeakerFrameWeights&, const SpeakerFrameWeights&) = default;

private:
  std::int64_t frames_ = 0;
  std::int64_t speakers_ = 0;
  std::vector<float> values_;  // frames × speakers
};

struct SegmentationChunk {
  std::int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0;  // window start / sample rate
  double frameDuration = 0;       // seconds per model frame
  std::vector<std::vector<float>> logProbs;  // frames × classes
  SpeakerFrameWeights speakerWeights;        // frames × 3, 1.0 where the local speaker is active
  friend bool operator==(const SegmentationChunk&, const SegmentationChunk&) = default;
};

// What a run's returned output keeps of each window besides its place.
enum class SegmentationRetention {
  everything,
  // The speaker weights alone: the later stages of the diarizer read nothing
  // else, and an hour's log-probabilities are tens of megabytes.
  speakerWeights,
};

struct SegmentationOutput {
  std::vector<std::vector<std::vector<float>>> logProbs;  // chunks × frames × classes; empty unless kept
  std::vector<SpeakerFrameWeights> speakerWeights;        // chunks × (frames × 3)
  std::int64_t numChunks = 0;
  std::int64_t numFrames = 0;  // of the last prediction
  std::int64_t numSpeakers = 3;
  std::vector<double> chunkOffsets;
  double frameDuration = 0;  // of the last prediction
  friend bool operator==(const SegmentationOutput&, const SegmentationOutput&) = default;
};

// Linear interpolation of per-frame weights from one frame count onto another.
struct FrameResamplingPlan {
  std::vector<std::int64_t> lowerIndices;
  std::vector<std::int64_t> upperIndices;
  std::vector<float> lowerWeights;
  std::vector<float> upperWeights;
  std::int64_t maxSourceIndex = 0;
  std::int64_t targetCount = 0;

  // Counts below 1 give an empty plan.
  FrameResamplingPlan(std::int64_t sourceCount, std::int64_t targetCount);
  // Empty for empty weights; indices past a shorter source read its last weight.
  std::vector<float> apply(const std::vector<float>& weights) const;
};

// −infinity for no values, else m + log Σ exp(x − m) with m the maximum.
float logSumExp(const std::vector<float>& values);

class OfflineSegmentationProcessor {
public:
  // Called once per chunk, in chunk order, with a chunk of its own to keep
  // or drop; true means the consumer is gone (no further calls, the run still
  // completes and returns every chunk).
  using ChunkHandler = std::function<bool(SegmentationChunk)>;

  OfflineSegmentationProcessor();

  // Throws OfflineDiarizationError: noSpeechDetected for an empty source
  // (before anything else), processingFailed for an output that is missing,
  // of an unexpected shape or type, or shorter than the windows it must
  // hold. Allocation, read and prediction errors pass through, and
  // CancellationError before each batch and prediction.
  korvello::Task<SegmentationOutput> process(const AudioSampleSource& audioSource,
                                             const korvello::MLModel& segmentationModel, OfflineDiarizerConfig config,
                                             ChunkHandler onChunk = {},
                                             SegmentationRetention retention = SegmentationRetention::everything);

  // One prediction on a silent window; failures are only logged.
  korvello::Task<void> warmUp(const korvello::MLModel& segmentationModel, std::int64_t chunkSize);

  const std::shared_ptr<AlignedMemoryOptimizer>& memoryOptimizer() const { return memoryOptimizer_; }

private:
  AppLogger logger_{"OfflineSegmentation"};
  const korvello::TraceSignposter* signposter_;
  std::shared_ptr<AlignedMemoryOptimizer> memoryOptimizer_ = std::make_shared<AlignedMemoryOptimizer>();
};

}  // namespace sondrel
