/*
 * Drives a sliding-window model over audio and decodes its class scores into speaker activity. One
 * reusable sample buffer slides along the source and is copied into pooled batch tensors; a
 * coroutine lambda predicts each batch and appends the decoded windows to an output it shares with
 * the outer loop. Windows must be decoded in offset order, since the running chunk count supplies
 * their indices. Statistics gathered along the way feed log lines alone and do not alter the
 * result. The resampling plan and the frame-weight container are independent helpers that the loop
 * does not need in order to run.
 */
#include "libs/sondrel/diarization/offline/offline_segmentation.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/diarization/offline/ahc_clustering.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/diarization/offline/powerset_classes.h"
#include "libs/sondrel/diarization/offline/profiling_log.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/runtime/zero_copy_feature_provider.h"

namespace sondrel {
namespace {

using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// Windows per prediction. The runtime's working memory grows with the batch
// (about 17 MB a window for the published network), while the time per window
// barely falls past a few windows.
constexpr std::int64_t kMaxBatch = 8;
constexpr std::int64_t kLocalSpeakers = 3;
constexpr std::array<float, 9> kThresholds = {0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};

// Totals over a whole run, written by the decode lambda and the fill loop and read by the log
// lines at the end.
struct RunStatistics {
  std::vector<std::int64_t> histogram;
  std::vector<float> probabilitySums;
  std::array<std::int64_t, kThresholds.size()> winningAtLeast{};
  // Counts frames whose highest class names a speaker, while maskSpeechFrames compares 1 − P(class
  // 0) with the onset threshold, so the two can differ. With probabilities 0.4, 0.3, 0.3 and an
  // onset of 0.5, class 0 wins and this count stays, yet 0.6 passes the mask test.
  std::int64_t speechFrames = 0;
  float winningSum = 0;
  // The minimum starts at the top of the probability range and the maximum at the bottom, so the
  // first speech frame replaces both.
  float winningMin = 1.0f;
  float winningMax = 0.0f;
  float emptyClassSum = 0;
  std::int64_t maskSpeechFrames = 0;
  Clock::duration preparation{};
  Clock::duration prediction{};
  std::int64_t windowsFilled = 0;
};

double segmentationMilliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The output used: "segments", else "log_probs", else any array.
std::shared_ptr<MLMultiArray> selectOutput(const korvello::MLFeatureProvider& output, std::string& name) {
  for (const char* preferred : {"segments", "log_probs"}) {
    // A feature that has a preferred name but holds no array is passed over, and the search goes
    // on.
    if (auto value = output.featureValue(preferred); value && value->multiArrayValue()) {
      name = preferred;
      return value->multiArrayValue();
    }
  }
  const auto names = output.featureNames();
  for (const auto& candidate : names) {
    if (auto value = output.featureValue(candidate); value && value->multiArrayValue()) {
      name = candidate;
      return value->multiArrayValue();
    }
  }
  throw OfflineDiarizationError::processingFailed(
      fmt::format("Segmentation model missing expected multiarray output. Available: [{}]", fmt::join(names, ", ")));
}

// Row `row` of a [batch, 1, chunk] tensor: the aligned layout may pad rows.
float* tensorRow(MLMultiArray& tensor, std::int64_t row) {
  // The stride is applied to a float pointer, so it counts elements and not bytes. The cast relies
  // on the tensor being float32, the type asked for wherever this file takes one from the pool.
  return static_cast<float*>(tensor.dataPointer()) + row * tensor.strides()[0];
}

}  // namespace

FrameResamplingPlan::FrameResamplingPlan(std::int64_t sourceCount, std::int64_t target) : targetCount(target) {
  if (sourceCount < 1 || target < 1) {
    // The initialiser list has already stored the target, so it is reset to agree with the index
    // vectors, which stay empty.
    targetCount = 0;
    return;
  }
  const auto count = static_cast<std::size_t>(target);
  lowerIndices.resize(count);
  upperIndices.resize(count);
  lowerWeights.resize(count);
  upperWeights.resize(count);
  const float ratio = static_cast<float>(target) / static_cast<float>(sourceCount);
  const float last = static_cast<float>(sourceCount - 1);
  for (std::size_t i = 0; i < count; ++i) {
    // Maps the centre of target frame i onto the source axis. From 2 frames to 4 the ratio is 2
    // and the positions are −0.25, 0.25, 0.75 and 1.25; the clamp turns the outer two into 0 and
    // 1, so weights {0, 4} become 0, 1, 3, 4.
    const float position = std::clamp((static_cast<float>(i) + 0.5f) / ratio - 0.5f, 0.0f, last);
    const auto lower = static_cast<std::int64_t>(std::floor(position));
    // At the last source frame both indices coincide and the fraction is 0, so nothing past the
    // end is addressed.
    const std::int64_t upper = std::min(sourceCount - 1, lower + 1);
    const float fraction = position - static_cast<float>(lower);
    lowerIndices[i] = lower;
    upperIndices[i] = upper;
    lowerWeights[i] = 1.0f - fraction;
    upperWeights[i] = fraction;
    // Can stay below the last source frame when shrinking: from 589 frames to 100 the last
    // position is about 585.6, which makes this 586. Source frames between the sampled pairs are
    // skipped, not averaged.
    maxSourceIndex = std::max(maxSourceIndex, upper);
  }
}

// The result has the plan's target length whatever the number of weights passed in.
std::vector<float> FrameResamplingPlan::apply(const std::vector<float>& weights) const {
  if (weights.empty()) return {};
  const auto last = static_cast<std::int64_t>(weights.size()) - 1;
  std::vector<float> out(lowerIndices.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // A plan made for 4 source frames but given 2 weights reads weight 1 wherever it holds index 2
    // or 3.
    const auto lower = static_cast<std::size_t>(std::min(lowerIndices[i], last));
    const auto upper = static_cast<std::size_t>(std::min(upperIndices[i], last));
    out[i] = weights[lower] * lowerWeights[i] + weights[upper] * upperWeights[i];
  }
  return out;
}

// Negative counts become 0 before the block is sized. The size expression reads the clamped
// members, which works because frames_ and speakers_ are declared ahead of values_.
SpeakerFrameWeights::SpeakerFrameWeights(std::int64_t frames, std::int64_t speakers)
    : frames_(std::max<std::int64_t>(frames, 0)),
      speakers_(std::max<std::int64_t>(speakers, 0)),
      values_(static_cast<std::size_t>(frames_ * speakers_), 0.0f) {}

SpeakerFrameWeights::SpeakerFrameWeights(const std::vector<std::vector<float>>& rows)
    : frames_(static_cast<std::int64_t>(rows.size())) {
  // The widest row sets the stride, so it must be known before anything is copied. Rows {1} and
  // {0, 1} give two speakers and the block 1, 0, 0, 1.
  for (const auto& row : rows) speakers_ = std::max(speakers_, static_cast<std::int64_t>(row.size()));
  values_.assign(static_cast<std::size_t>(frames_ * speakers_), 0.0f);
  for (std::size_t f = 0; f < rows.size(); ++f) {
    std::copy(rows[f].begin(), rows[f].end(), values_.begin() + static_cast<std::ptrdiff_t>(f) * speakers_);
  }
}

std::vector<float> SpeakerFrameWeights::frame(std::int64_t frame) const {
  const auto values = row(frame);
  return {values.begin(), values.end()};
}

// Taking the maximum out first makes the largest term exp(0) = 1, so big inputs do not overflow:
// {1000, 1000} gives 1000 + log 2, where exp(1000) would be infinite in a float.
float logSumExp(const std::vector<float>& values) {
  if (values.empty()) return -std::numeric_limits<float>::infinity();
  const float m = *std::max_element(values.begin(), values.end());
  float sum = 0;
  for (float x : values) sum += std::exp(x - m);
  return m + std::log(sum);
}

OfflineSegmentationProcessor::OfflineSegmentationProcessor() : signposter_(&diarizationSignposter()) {}

korvello::Task<void> OfflineSegmentationProcessor::warmUp(const korvello::MLModel& model, std::int64_t chunkSize) {
  std::exception_ptr failure;
  try {
    const auto tensor = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(chunkSize),
                                                          {1, 1, chunkSize}, MLMultiArrayDataType::float32);
    // Pooled tensors keep what they were last given, so silence has to be written explicitly.
    fill(*tensor, 0.0);
    const ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue::multiArray(tensor)}});
    auto predicting = compatPrediction(model, input);
    (void)co_await std::move(predicting);
  } catch (const korvello::CancellationError&) {
    // Cancellation must not be swallowed like other failures, or a cancelled run would carry on
    // into the real predictions.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) logger_.debug("Segmentation warmup skipped due to error: " + errorDescription(failure));
}

// The config and the handler are taken by value so that they live in the coroutine frame; a caller
// may pass temporaries and await the task later.
korvello::Task<SegmentationOutput> OfflineSegmentationProcessor::process(const AudioSampleSource& source,
                                                                         const korvello::MLModel& model,
                                                                         OfflineDiarizerConfig config,
                                                                         ChunkHandler onChunk,
                                                                         SegmentationRetention retention) {
  const std::int64_t chunkSize = config.samplesPerWindow();
  const std::int64_t stepSize = config.samplesPerStep();
  const std::int64_t totalSamples = source.sampleCount();
  if (totalSamples <= 0) throw OfflineDiarizationError::noSpeechDetected();
  logger_.debug(
      fmt::format("Offline segmentation: chunkSize={}, stepSize={}, totalSamples={}", chunkSize, stepSize, totalSamples));

  korvello::Task<void> warming = warmUp(model, chunkSize);
  co_await std::move(warming);

  // Row r lists the local speakers active in class r. The statistics below treat class 0 as the
  // one with nobody speaking.
  const auto& table = powersetClasses();
  const auto tableRows = static_cast<std::int64_t>(table.size());
  const double windowSeconds = config.segmentation.windowDurationSeconds;
  const auto sampleRate = static_cast<double>(config.segmentation.sampleRate);
  const float onset = config.segmentation.speechOnsetThreshold;

  SegmentationOutput output;
  RunStatistics stats;
  stats.histogram.assign(table.size(), 0);
  stats.probabilitySums.assign(table.size(), 0.0f);
  // A missing handler counts as one that has already finished, so an empty std::function is never
  // called.
  bool handlerDone = !onChunk;

  // Runs one prediction and decodes its first `offsets.size()` windows.
  // Arguments by value: the task starts only when awaited.
  const auto predictAndDecode = [&](std::shared_ptr<MLMultiArray> tensor,
                                    std::vector<std::int64_t> offsets) -> korvello::Task<bool> {
    const auto windows = static_cast<std::int64_t>(offsets.size());
    const ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue::multiArray(std::move(tensor))}});
    korvello::checkCancellation();
    const auto started = Clock::now();
    std::unique_ptr<korvello::MLFeatureProvider> prediction;
    {
      // The inner braces end the interval's lifetime once the prediction has arrived, which leaves
      // decoding outside it.
      const auto interval = signposter_->beginInterval("Segmentation Model Prediction");
      auto predicting = compatPrediction(model, input);
      prediction = co_await std::move(predicting);
    }
    // Added before the output shape is examined, so a batch that has to be run again contributes
    // its first prediction as well as the single ones.
    stats.prediction += Clock::now() - started;

    std::string name;
    const auto array = selectOutput(*prediction, name);
    const auto& shape = array->shape();
    const auto shapeError = [&] {
      return OfflineDiarizationError::processingFailed(
          fmt::format("Unexpected segmentation output shape [{}]", fmt::join(shape, ", ")));
    };
    std::int64_t outputBatch = 1;
    std::int64_t frames = 0;
    std::int64_t classes = 0;
    if (shape.size() == 2) {
      // [frames, classes] answers one window: a batch of several must run
      // again window by window, or all but its first would be lost.
      if (windows > 1) co_return false;
      frames = shape[0];
      classes = shape[1];
    } else if (shape.size() == 3) {
      outputBatch = shape[0];
      frames = shape[1];
      classes = shape[2];
    } else {
      throw shapeError();
    }
    if (classes < 1) throw shapeError();  // a frame without classes has no arg-max
    // This is logged without stopping the run: classes beyond the table are decoded as its last
    // row further down.
    if (tableRows < classes) {
      logger_.error(fmt::format("Segmentation model returned {} classes but only {} powerset entries available",
                                classes, tableRows));
    }
    const double frameDuration = windowSeconds / static_cast<double>(frames);
    // An output with more windows than inputs is accepted, and the surplus at its end is not
    // decoded.
    if (outputBatch < windows) {
      throw OfflineDiarizationError::processingFailed(
          fmt::format("Segmentation output {} holds {} windows for {} inputs", name, outputBatch, windows));
    }
    std::int64_t needed = 0;
    // The dimensions come from the model's output, so the product is checked before it is used as
    // an element count. Five windows of 10 frames and 7 classes need 350 values.
    if (__builtin_mul_overflow(windows, frames, &needed) || __builtin_mul_overflow(needed, classes, &needed)) {
      throw shapeError();
    }
    const std::vector<float> values = readFloatOutput(*array, name, needed, OfflineDiarizationError::processingFailed);

    // probabilitySums has one entry per table row, so the loop over it must stop at the smaller of
    // the two counts.
    const auto usedClasses = static_cast<std::size_t>(std::min(tableRows, classes));
    for (std::int64_t b = 0; b < windows; ++b) {
      // Read before numChunks is raised at the end of this pass, so indices continue across
      // batches: the first window of a second batch after a full one gets 8, not 0.
      const std::int64_t chunkIndex = output.numChunks;
      const double offsetSeconds = static_cast<double>(offsets[static_cast<std::size_t>(b)]) / sampleRate;
      output.chunkOffsets.push_back(offsetSeconds);
      std::vector<std::vector<float>> logProbs(static_cast<std::size_t>(frames));
      SpeakerFrameWeights weights(frames, kLocalSpeakers);
      std::vector<float> probabilities(static_cast<std::size_t>(classes));
      for (std::int64_t f = 0; f < frames; ++f) {
        // Values lie window by window, then frame by frame. With 10 frames and 7 classes, window
        // 1, frame 2 starts at (1 × 10 + 2) × 7 = 84.
        const float* raw = values.data() + (b * frames + f) * classes;
        std::vector<float> row(raw, raw + classes);
        std::int64_t best = 0;
        float bestValue = std::numeric_limits<float>::lowest();
        for (std::int64_t c = 0; c < classes; ++c) {
          // The strict comparison gives a tie to the lower class, so equal peaks at 3 and 5 decode
          // as 3. NaN never compares greater, so a frame made up of NaN stays at class 0.
          if (raw[c] > bestValue) {
            bestValue = raw[c];
            best = c;
          }
        }
        // Subtracting this makes the exponentials sum to 1. Raw values 0 and log 3 have the
        // normaliser log 4 and give probabilities 0.25 and 0.75. Scores that are already
        // log-probabilities have a normaliser near 0 and barely change.
        const float normaliser = logSumExp(row);
        for (std::int64_t c = 0; c < classes; ++c) {
          row[static_cast<std::size_t>(c)] -= normaliser;
          probabilities[static_cast<std::size_t>(c)] = std::exp(row[static_cast<std::size_t>(c)]);
        }
        for (std::size_t c = 0; c < usedClasses; ++c) stats.probabilitySums[c] += probabilities[c];
        if (best < static_cast<std::int64_t>(stats.histogram.size())) ++stats.histogram[static_cast<std::size_t>(best)];

        // With 8 table rows, a winning class 8 is decoded as row 7 instead of indexing past the
        // table.
        const auto powersetRow = static_cast<std::size_t>(std::min(best, tableRows - 1));
        const auto active = weights.row(f);
        bool speech = false;
        for (std::int64_t speaker : table[powersetRow]) {
          // A weights row has three columns, so a higher speaker index would write into the next
          // frame's row.
          if (speaker > 2) continue;
          // Activity is 0 or 1, not the class probability, and a class that names two speakers
          // sets both columns.
          active[static_cast<std::size_t>(speaker)] = 1.0f;
          speech = true;
        }
        if (speech) {
          const float winning = probabilities[powersetRow];
          ++stats.speechFrames;
          stats.winningSum += winning;
          stats.winningMin = std::min(stats.winningMin, winning);
          stats.winningMax = std::max(stats.winningMax, winning);
          stats.emptyClassSum += probabilities[0];
          for (std::size_t t = 0; t < kThresholds.size(); ++t) {
            // The counts are cumulative: a winning probability of 0.96 raises the five entries
            // from 0.5 to 0.95.
            if (winning >= kThresholds[t]) ++stats.winningAtLeast[t];
          }
        }
        if (std::clamp(1.0f - probabilities[0], 0.0f, 1.0f) >= onset) ++stats.maskSpeechFrames;
        logProbs[static_cast<std::size_t>(f)] = std::move(row);
      }

      if (chunkIndex == 0) {
        std::array<std::int64_t, kLocalSpeakers> counts{};
        for (std::int64_t f = 0; f < frames; ++f) {
          const auto frame = weights.row(f);
          // Overlapped speech counts for each speaker involved. If classes 0 to 6 each win one
          // frame, speaker 0 is active in classes 1, 4 and 5 and gets 3.
          for (std::size_t k = 0; k < counts.size(); ++k) counts[k] += frame[k] >= onset ? 1 : 0;
        }
        logger_.debug(fmt::format("Chunk 0 speaker frame counts: [{}]", fmt::join(counts, ", ")));
      }
      // The copies for the output must be made before the handler call below, which moves the
      // originals away.
      if (retention == SegmentationRetention::everything) output.logProbs.push_back(logProbs);
      output.speakerWeights.push_back(weights);
      output.numChunks += 1;
      output.numFrames = frames;
      output.frameDuration = frameDuration;
      if (!handlerDone) {
        // The handler's return value is remembered across batches; once it is true, decoding goes
        // on without further calls.
        handlerDone = onChunk(SegmentationChunk{chunkIndex, offsetSeconds, frameDuration, std::move(logProbs),
                                                std::move(weights)});
      }
    }
    co_return true;
  };

  // Lives outside the batch loop so that the first window of a batch can slide on from the last
  // window of the one before.
  std::vector<float> window(static_cast<std::size_t>(chunkSize), 0.0f);
  bool holdsWindow = false;
  std::int64_t lastOffset = 0;
  std::int64_t batchLimit = kMaxBatch;
  std::int64_t nextOffset = 0;
  bool more = true;
  while (more) {
    korvello::checkCancellation();
    std::vector<std::int64_t> offsets;
    while (more && static_cast<std::int64_t>(offsets.size()) < batchLimit) {
      offsets.push_back(nextOffset);
      // Each offset below the total starts a window, even if few samples remain: 117 samples with
      // a step of 14 give nine windows, the last at 112 with 5 real samples. An addition that
      // overflows ends the run of offsets instead of wrapping round.
      more = !__builtin_add_overflow(nextOffset, stepSize, &nextOffset) && nextOffset < totalSamples;
    }
    const auto batch = static_cast<std::int64_t>(offsets.size());

    const auto fillStarted = Clock::now();
    // The batch size is part of the key, so a short final batch gets a tensor of its own shape.
    // Batches of equal size share one tensor, so each prediction has to be awaited before the next
    // fill.
    const auto tensor = memoryOptimizer_->getPooledBuffer(
        "offline_segmentation_audio_" + std::to_string(batch) + "_" + std::to_string(chunkSize), {batch, 1, chunkSize},
        MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < batch; ++i) {
      const std::int64_t offset = offsets[static_cast<std::size_t>(i)];
      if (stepSize < chunkSize && holdsWindow && lastOffset + stepSize == offset) {
        // Only the step's new samples are read; the rest of the window slides.
        const std::int64_t kept = chunkSize - stepSize;
        // Source and destination overlap whenever the step is less than half the window, which
        // memmove allows and memcpy does not.
        std::memmove(window.data(), window.data() + stepSize, static_cast<std::size_t>(kept) * sizeof(float));
        const std::int64_t fresh = offset + kept;
        // Limits the read to what the recording still holds. For a window of 70, a step of 14 and
        // 117 samples, the window at 56 needs samples from 112 on: 5 are read and 9 become zeros.
        // For later windows the difference is negative and k is 0.
        const std::int64_t k = std::max<std::int64_t>(0, std::min(stepSize, totalSamples - fresh));
        if (k > 0) source.copySamples(window.data() + kept, fresh, k);
        std::fill(window.begin() + kept + k, window.end(), 0.0f);
      } else {
        // Taken for the first window, and for all windows when the step is no shorter than the
        // window and nothing can be kept.
        const std::int64_t available = std::min(totalSamples - offset, chunkSize);
        if (available >= 1) source.copySamples(window.data(), offset, available);
        std::fill(window.begin() + std::max<std::int64_t>(available, 0), window.end(), 0.0f);
      }
      holdsWindow = true;
      lastOffset = offset;
      std::memcpy(tensorRow(*tensor, i), window.data(), window.size() * sizeof(float));
      ++stats.windowsFilled;
    }
    stats.preparation += Clock::now() - fillStarted;

    auto running = predictAndDecode(tensor, offsets);
    // False is returned before any window has been appended to the output, so running the whole
    // batch again neither duplicates nor reorders chunks.
    if (!co_await std::move(running)) {
      logger_.debug("Segmentation model answers one window per prediction; running windows one at a time");
      // Stays at 1 for the rest of the run, so the wasted batch prediction happens at most once.
      batchLimit = 1;
      const auto single = memoryOptimizer_->getPooledBuffer("offline_segmentation_audio_1_" + std::to_string(chunkSize),
                                                            {1, 1, chunkSize}, MLMultiArrayDataType::float32);
      for (std::int64_t i = 0; i < batch; ++i) {
        // The batch tensor still holds its filled rows and has a different pool key from the
        // single one, so the source need not be read again.
        std::memcpy(tensorRow(*single, 0), tensorRow(*tensor, i), static_cast<std::size_t>(chunkSize) * sizeof(float));
        auto rerunning = predictAndDecode(single, {offsets[static_cast<std::size_t>(i)]});
        (void)co_await std::move(rerunning);
      }
    }
    // Also covers the time after the last prediction: a run cancelled by then throws instead of
    // returning its output.
    korvello::checkCancellation();
  }

  // Frames won by a class beyond the table were not counted, so this can be less than the number
  // of decoded frames.
  const std::int64_t total = std::accumulate(stats.histogram.begin(), stats.histogram.end(), std::int64_t{0});
  if (total > 0) {
    const std::int64_t speech = total - stats.histogram[0];
    logger_.debug(fmt::format("Segmentation histogram: speechFrames={} totalFrames={} speechRatio={:.3f} "
                              "avgNonSpeechProb={:.3f}",
                              speech, total, static_cast<double>(speech) / static_cast<double>(total),
                              static_cast<double>(stats.probabilitySums[0]) / static_cast<double>(total)));
  }
  const std::int64_t maskDenominator = output.numFrames * output.numChunks;
  if (maskDenominator > 0) {
    logger_.debug(fmt::format(
        "Segmentation mask speech frames = {} / {} (ratio={:.3f}, speechSeconds\u2248{:.1f}s)", stats.maskSpeechFrames,
        maskDenominator, static_cast<double>(stats.maskSpeechFrames) / static_cast<double>(maskDenominator),
        output.frameDuration * static_cast<double>(stats.maskSpeechFrames)));
  }
  // Without a speech frame the averages would divide by zero, and the minimum and maximum would
  // still show their starting values.
  if (stats.speechFrames > 0) {
    const auto n = static_cast<double>(stats.speechFrames);
    logger_.debug(fmt::format("Winning speaker probability stats: count={}, avg={:.3f}, min={:.3f}, max={:.3f}",
                              stats.speechFrames, static_cast<double>(stats.winningSum) / n,
                              static_cast<double>(stats.winningMin), static_cast<double>(stats.winningMax)));
    std::vector<std::string> distribution;
    for (std::size_t t = 0; t < kThresholds.size(); ++t) {
      distribution.push_back(
          fmt::format("\u2265{:.3f}:{}", static_cast<double>(kThresholds[t]), stats.winningAtLeast[t]));
    }
    logger_.debug("Winning probability distribution " + fmt::format("{}", fmt::join(distribution, ", ")));
    logger_.debug(fmt::format("Empty-class probability on speech frames: avg={:.3f}",
                              static_cast<double>(stats.emptyClassSum) / n));
  }
  if (stats.windowsFilled > 0) {
    const double prepare = segmentationMilliseconds(stats.preparation);
    const double predict = segmentationMilliseconds(stats.prediction);
    const auto w = static_cast<double>(stats.windowsFilled);
    const std::string timings = fmt::format(
        "Segmentation timings: windows={} prepareTotal={:.2f}ms (perWindow={:.4f}ms) predictionTotal={:.2f}ms "
        "(perWindow={:.4f}ms)",
        stats.windowsFilled, prepare, prepare / w, predict, predict / w);
    logger_.debug(timings);
    writeProfilingLog(timings, logger_);
  }
  output.numSpeakers = kLocalSpeakers;
  co_return output;
}

}  // namespace sondrel
