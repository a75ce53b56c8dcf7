// `OfflineEmbeddingExtractor`: the model side of the offline embedding
// stage. It holds the FBANK model (a window of samples to filter-bank
// features) and the speaker-embedding model (features plus a per-frame
// speaker mask to one embedding), the PLDA transform and the configuration.
// Construction reads both model descriptions once and fixes the names and
// shapes of every input and output; the operations then build input arrays,
// run FBANK over a batch of windows, run one embedding per mask, warm up,
// and embed an arbitrary stretch of a recording (`embedSpan`).
//
//   OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config);
//   auto embedding = extractor.embedSpan(source, 12.0, 14.5);
//
// Immutable after construction and used by one task at a time; the models
// are only read and may be shared with other extractors. Its memory
// optimizer lives as long as the extractor (copies share it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/audio/audio_sample_source.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_config.h"
#include "libs/sondrel/diarization/offline/plda_transform.h"
#include "libs/sondrel/diarization/offline/segmentation_chunk_stream.h"
#include "libs/sondrel/diarization/offline/timed_embedding.h"
#include "libs/sondrel/runtime/aligned_memory_optimizer.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_description.h"

namespace sondrel {

class OfflineEmbeddingExtractor {
public:
  using ArrayPointer = std::shared_ptr<korvello::MLMultiArray>;

  // Throws OfflineDiarizationError::processingFailed with the text it logs
  // at error level when a model lacks an input or output it needs; checks
  // run in a fixed order and the first failure ends construction.
  OfflineEmbeddingExtractor(std::shared_ptr<const korvello::MLModel> fbankModel,
                            std::shared_ptr<const korvello::MLModel> embeddingModel, PLDATransform pldaTransform,
                            OfflineDiarizerConfig config);

  // Shape rules on a model input's constraint.
  static std::int64_t modelDimension(const korvello::MLMultiArrayConstraint& constraint, std::int64_t fallback);
  static std::int64_t modelRank(const korvello::MLMultiArrayConstraint& constraint);
  static std::vector<std::int64_t> resolvedShape(const korvello::MLMultiArrayConstraint& constraint,
                                                 const std::vector<std::int64_t>& fallback);

  // A zero-filled FBANK input holding the first min(elements, audioSampleCount, count) samples.
  ArrayPointer makeAudioInput(const float* samples, std::int64_t count) const;
  // A zero-filled weights input holding the first min(elements, weightFrameCount, mask length) values.
  ArrayPointer makeWeightsInput(const std::vector<float>& mask) const;
  // One feature array per input, in order, from one batch prediction.
  std::vector<ArrayPointer> runFbankBatch(const std::vector<ArrayPointer>& inputs) const;
  // The feature arrays of a batch result for `inputCount` inputs; processingFailed
  // when the counts differ or a result lacks the FBANK output.
  std::vector<ArrayPointer> fbankFeaturesOf(const korvello::MLBatchProvider& results, std::int64_t inputCount) const;
  ArrayPointer runFbank(const ArrayPointer& input) const;
  // The embedding model's output, as produced (float16 converted).
  std::vector<float> runEmbedding(const ArrayPointer& fbankFeatures, const ArrayPointer& weights) const;
  // FBANK and one embedding on silence; errors pass on.
  void warmUp() const;
  // The embedding of [startTime, endTime) seconds of the source, cut to one
  // window and placed at the start of a silent one, with a mask over its
  // share of the frames. Throws processingFailed "embedSpan: empty span [...)"
  // when nothing of the span lies inside the recording.
  std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startTime, double endTime) const;
  // The embeddings of the window at `offsetSeconds` (placed as the stage
  // places it) under each mask, one weight per segmentation frame, over one
  // FBANK. Throws processingFailed when the window lies outside the recording.
  std::vector<std::vector<float>> embedMasks(const AudioSampleSource& audioSource, double offsetSeconds,
                                             const std::vector<std::vector<float>>& masks) const;

  // The embedding stage: one TimedEmbedding per (window, local speaker)
  // whose mask qualifies, in stream order, with its PLDA vector. Ends with
  // the stream's error, CancellationError (checked before every chunk) or
  // the first model, read or count failure; writes one "[Profiling] " line
  // per run that saw a window. The source must outlive the awaited run.
  korvello::Task<std::vector<TimedEmbedding>> extractEmbeddings(const AudioSampleSource& audioSource,
                                                                SegmentationChunkStream chunks) const;
  // The same over a whole recording and a complete segmentation output.
  korvello::Task<std::vector<TimedEmbedding>> extractEmbeddings(std::vector<float> audio,
                                                                const SegmentationOutput& segmentation) const;

  std::int64_t samplesPerWindow() const { return samplesPerWindow_; }

  std::shared_ptr<const korvello::MLModel> fbankModel;
  std::shared_ptr<const korvello::MLModel> embeddingModel;
  PLDATransform pldaTransform;
  OfflineDiarizerConfig config;
  AppLogger logger{"OfflineEmbedding"};
  std::shared_ptr<AlignedMemoryOptimizer> memoryOptimizer = std::make_shared<AlignedMemoryOptimizer>();
  std::string fbankInputName;
  std::string fbankOutputName;
  std::string fbankFeatureName;
  std::string weightInputName;
  std::vector<std::int64_t> fbankInputShape;
  std::vector<std::int64_t> weightInputShape;
  std::int64_t audioSampleCount = 1;
  std::int64_t weightFrameCount = 589;
  std::int64_t modelBatchLimit = 32;
  // Embedding predictions the stage runs at once per FBANK batch (one model
  // run alone leaves most processors idle between its operators); a batch's
  // predictions overlap the next batch's FBANK and first predictions. 1 runs
  // them one after another, in stream order.
  std::int64_t concurrentEmbeddings = 1;
  std::string embeddingOutputName;

private:
  std::int64_t samplesPerWindow_ = 0;
};

// Dot product over the product of the norms; 0 for different lengths, empty
// arrays or a zero norm.
float cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace sondrel
