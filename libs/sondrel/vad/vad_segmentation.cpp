/*
 * Turns one speech probability per chunk into speech ranges, either for a whole recording or one
 * chunk at a time. The batch path resolves the two thresholds, lets a scanner collect raw ranges
 * in samples, then pads and clips them; conversion to seconds is a last layer on top. The
 * streaming path shares the thresholds, padding and silence length but holds nothing between
 * calls: the caller passes in the previous state and must carry the returned one to the next
 * chunk.
 */
#include "libs/sondrel/vad/vad_segmentation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "libs/sondrel/vad/vad_manager.h"

namespace sondrel {
namespace {

// The same value saturatingSampleCount gives for an infinite duration, so the two compare equal.
constexpr std::int64_t kUnlimitedSamples = std::numeric_limits<std::int64_t>::max();

// Durations may be infinite and paddings enormous: sums and differences of
// sample counts saturate instead of wrapping.
std::int64_t vadSaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Addition overflows only when both operands have the same sign, so the sign of b alone picks
  // the limit.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t vadSaturatingSubtract(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // Subtraction overflows only with operands of opposite sign: a negative b pushes the result past
  // the top.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t vadSamples(double seconds) {
  return saturatingSampleCount(seconds, static_cast<double>(VadManager::sampleRate));
}

struct CandidateSilence {
  std::int64_t start;     // sample
  std::int64_t duration;  // samples
  float minProbability;   // the lowest probability seen in the pause
};

// Of the candidates, the longest; the earliest of equally long ones.
const CandidateSilence* longestSilence(const std::vector<const CandidateSilence*>& candidates) {
  const CandidateSilence* best = nullptr;
  for (const CandidateSilence* candidate : candidates) {
    if (best == nullptr || candidate->duration > best->duration) best = candidate;
  }
  return best;
}

// The pass over the chunks, before padding.
class SpeechRangeScanner {
public:
  // Keeps a reference to `config`, which must outlive the scanner.
  SpeechRangeScanner(std::int64_t totalSamples, const VadSegmentationConfig& config, VadThresholds thresholds)
      : total_(totalSamples), config_(config), thresholds_(thresholds) {
    minSpeech_ = vadSamples(config.minSpeechDuration);
    const std::int64_t pad = vadSamples(config.speechPadding);
    minSilence_ = vadSamples(config.minSilenceDuration);
    minSilenceAtMax_ = vadSamples(config.minSilenceAtMaxSpeech);
    if (std::isinf(config.maxSpeechDuration) && config.maxSpeechDuration > 0) {
      maxSpeech_ = kUnlimitedSamples;
    } else {
      const std::int64_t longest = vadSamples(config.maxSpeechDuration);
      // Limits are tested only at chunk starts, so a hard cut can come up to one chunk late, and
      // padding later adds to both sides. Both are reserved here: 14 s is 224,000 samples, less
      // 4,096 and 2 × 1,600 leaves 216,704. An unlimited value skips the subtraction, which would
      // make it look finite to step().
      maxSpeech_ =
          longest == kUnlimitedSamples
              ? kUnlimitedSamples
              : std::max<std::int64_t>(0, vadSaturatingSubtract(vadSaturatingSubtract(longest, VadManager::chunkSize),
                                                                vadSaturatingAdd(pad, pad)));
    }
  }

  // Usable once per scanner, as the collected ranges are moved out.
  VadSampleRanges run(std::span<const float> probabilities) {
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
      step(static_cast<std::int64_t>(i) * VadManager::chunkSize, probabilities[i]);
    }
    // Speech still open at the end runs to the last sample, even if a pause too short to end it
    // was in progress.
    if (triggered_ && speechStart_ < total_ && total_ - speechStart_ >= minSpeech_) {
      ranges_.emplace_back(speechStart_, total_);
    }
    return std::move(ranges_);
  }

private:
  void step(std::int64_t s, float p) {
    if (p >= thresholds_.speech) {
      // Speech resumes: the pause that just ended becomes a split candidate if it was long enough.
      // Its duration runs to this chunk, so chunks between the thresholds count too.
      if (tempEnd_ && s - *tempEnd_ > minSilenceAtMax_) {
        candidates_.push_back({*tempEnd_, s - *tempEnd_, minProbability_.value_or(1.0f)});
      }
      tempEnd_.reset();
      minProbability_.reset();
      if (!triggered_) {
        triggered_ = true;
        speechStart_ = s;
        return;
      }
    } else if (!triggered_) {
      return;
    }
    // Not reached by the chunk that starts speech. On a split, split() itself deals with this
    // chunk's pause state, so trackPause() must not run as well.
    if (maxSpeech_ != kUnlimitedSamples && s - speechStart_ > maxSpeech_) {
      split(s, p);
      return;
    }
    trackPause(s, p);
  }

  void trackPause(std::int64_t s, float p) {
    // Between the two thresholds a chunk neither ends nor restarts a pause.
    if (p >= thresholds_.lower) return;
    // The pause is dated from its first low chunk, and speech will end there, not at the chunk
    // that confirms it.
    if (!tempEnd_) tempEnd_ = s;
    minProbability_ = minProbability_ ? std::min(p, *minProbability_) : p;
    if (s - *tempEnd_ >= minSilence_) {
      emit(speechStart_, *tempEnd_);
      reset();
    }
  }

  void split(std::int64_t s, float p) {
    std::vector<const CandidateSilence*> quiet;
    std::vector<const CandidateSilence*> all;
    for (const CandidateSilence& candidate : candidates_) {
      all.push_back(&candidate);
      if (candidate.minProbability <= config_.silenceThresholdForSplit) quiet.push_back(&candidate);
    }
    const CandidateSilence* chosen = longestSilence(quiet);
    if (chosen == nullptr && !candidates_.empty()) {
      // Candidates are appended in time order, so the last one is the most recent pause.
      chosen = config_.useMaxPossibleSilenceAtMaxSpeech ? longestSilence(all) : &candidates_.back();
    }
    if (chosen == nullptr) {
      // No pause at all: a hard cut at this chunk, which starts nothing.
      emit(speechStart_, s);
      reset();
      return;
    }
    // `chosen` points into candidates_, so both positions are copied before the clear below.
    const std::int64_t cut = chosen->start;
    const std::int64_t next = vadSaturatingAdd(chosen->start, chosen->duration);
    emit(speechStart_, cut);
    candidates_.clear();
    // The chosen pause ended at this very chunk. The chunk starts nothing; the next one at or
    // above the speech threshold does.
    if (next >= s) {
      reset();
      return;
    }
    speechStart_ = next;
    if (p < thresholds_.lower) {
      tempEnd_ = s;
      minProbability_ = p;
      // trackPause() is skipped for this chunk, so a minimum silence of zero has to end speech
      // here.
      if (0 >= minSilence_) {
        emit(speechStart_, *tempEnd_);
        reset();
      }
    } else {
      tempEnd_.reset();
      minProbability_.reset();
    }
  }

  void emit(std::int64_t start, std::int64_t end) {
    // The first test matters when the minimum length is zero, where an empty range would otherwise
    // pass.
    if (start < end && end - start >= minSpeech_) ranges_.emplace_back(start, std::min(total_, end));
  }

  void reset() {
    triggered_ = false;
    tempEnd_.reset();
    minProbability_.reset();
    candidates_.clear();
  }

  std::int64_t total_;
  // Not owned.
  const VadSegmentationConfig& config_;
  VadThresholds thresholds_;
  std::int64_t minSpeech_ = 0;
  std::int64_t minSilence_ = 0;
  std::int64_t minSilenceAtMax_ = 0;
  std::int64_t maxSpeech_ = kUnlimitedSamples;

  bool triggered_ = false;
  // Meaningful only while triggered_ is set.
  std::int64_t speechStart_ = 0;
  // Start of the pause in progress; set and cleared together with minProbability_.
  std::optional<std::int64_t> tempEnd_;
  std::optional<float> minProbability_;
  std::vector<CandidateSilence> candidates_;
  VadSampleRanges ranges_;
};

}  // namespace

VadThresholds vadThresholds(const VadSegmentationConfig& config, float defaultThreshold) {
  // A configured lower threshold defines the upper one: 0.4 with offset 0.15 gives speech from
  // 0.55. Without it, a default of 0.85 gives a lower threshold of 0.70.
  const float speech = config.negativeThreshold
                           ? std::min(*config.negativeThreshold + config.negativeThresholdOffset, 1.0f)
                           : defaultThreshold;
  return VadThresholds{speech, config.effectiveNegativeThreshold(speech)};
}

// Expects ranges in ascending order without overlap, as the scanner emits them.
VadSampleRanges padVadSpeechRanges(VadSampleRanges ranges, std::int64_t pad, std::int64_t totalSamples) {
  if (!ranges.empty()) {
    ranges.front().first = std::max<std::int64_t>(0, vadSaturatingSubtract(ranges.front().first, pad));
    for (std::size_t k = 0; k + 1 < ranges.size(); ++k) {
      auto& current = ranges[k];
      auto& next = ranges[k + 1];
      // Each gap is measured before either of its sides moves. Halving rounds down, so neighbours
      // may touch but not overlap.
      const std::int64_t gap = next.first - current.second;
      // Closer than two paddings: the two meet in the middle of the gap.
      const std::int64_t shift = gap < vadSaturatingAdd(pad, pad) ? gap / 2 : pad;
      current.second = std::min(vadSaturatingAdd(current.second, shift), totalSamples);
      next.first = std::max<std::int64_t>(0, vadSaturatingSubtract(next.first, shift));
    }
    ranges.back().second = std::min(vadSaturatingAdd(ranges.back().second, pad), totalSamples);
  }
  VadSampleRanges limited;
  for (auto [start, end] : ranges) {
    start = std::clamp<std::int64_t>(start, 0, std::max<std::int64_t>(0, totalSamples));
    // Using `start` as the lower bound keeps clamp's limits in order and turns a range beyond the
    // audio into an empty one, dropped below.
    end = std::clamp<std::int64_t>(end, start, std::max(start, totalSamples));
    if (start < end) limited.emplace_back(start, end);
  }
  return limited;
}

VadSampleRanges vadSpeechRanges(std::span<const float> probabilities, std::int64_t totalSamples,
                                const VadSegmentationConfig& config, float defaultThreshold) {
  if (probabilities.empty() || totalSamples <= 0) return {};
  SpeechRangeScanner finder(totalSamples, config, vadThresholds(config, defaultThreshold));
  return padVadSpeechRanges(finder.run(probabilities), vadSamples(config.speechPadding), totalSamples);
}

std::vector<VadSegment> vadSpeechSegments(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config, float defaultThreshold) {
  std::vector<float> probabilities;
  probabilities.reserve(results.size());
  for (const VadResult& result : results) probabilities.push_back(result.probability);
  std::vector<VadSegment> segments;
  const auto rate = static_cast<double>(VadManager::sampleRate);
  for (auto [start, end] : vadSpeechRanges(probabilities, totalSamples, config, defaultThreshold)) {
    segments.push_back(VadSegment{static_cast<double>(start) / rate, static_cast<double>(end) / rate});
  }
  return segments;
}

// Decides from `state` and writes to a copy. Minimum and maximum speech lengths play no part here,
// so a start is reported at once.
VadStreamResult advanceVadStream(const VadStreamState& state, const VadResult& chunkResult, std::int64_t chunkLength,
                                 const VadSegmentationConfig& config, float defaultThreshold, bool returnSeconds,
                                 int timeResolution) {
  const VadThresholds thresholds = vadThresholds(config, defaultThreshold);
  const std::int64_t pad = vadSamples(config.speechPadding);
  const std::int64_t minSilence = vadSamples(config.minSilenceDuration);
  const std::int64_t processed = vadSaturatingAdd(state.processedSamples, chunkLength);
  const float p = chunkResult.probability;

  VadStreamResult result{state, std::nullopt, p};
  result.state.modelState = chunkResult.outputState;
  result.state.processedSamples = processed;
  const auto event = [&](VadStreamEvent::Kind kind, std::int64_t sample) {
    VadStreamEvent e{kind, std::max<std::int64_t>(0, sample), std::nullopt};
    if (returnSeconds) {
      const double scale = std::pow(10.0, timeResolution);
      // With one decimal digit, sample 2,496 is 0.156 s, scaled to 1.56, rounded to 2 and reported
      // as 0.2.
      e.time =
          std::round(static_cast<double>(e.sampleIndex) / static_cast<double>(VadManager::sampleRate) * scale) / scale;
    }
    result.event = e;
  };
  if (p >= thresholds.speech) {
    // The samples before this chunk, less the padding.
    if (!state.triggered) {
      event(VadStreamEvent::Kind::speechStart,
            vadSaturatingSubtract(vadSaturatingSubtract(processed, pad), chunkLength));
      result.state.triggered = true;
    }
    result.state.tempEndSample.reset();
  } else if (p < thresholds.lower && state.triggered) {
    // The tentative end is the end of the first low chunk; subtracting chunkLength below moves it
    // back to that chunk's start when chunk lengths are equal. With 4,096-sample chunks and
    // default settings, a first low chunk ending at 8,192 is confirmed at 20,480 (12,288 ≥ 12,000)
    // and reported as 8,192 + 1,600 − 4,096 = 5,696.
    const std::int64_t tempEnd = state.tempEndSample.value_or(processed);
    if (processed - tempEnd >= minSilence) {
      event(VadStreamEvent::Kind::speechEnd, vadSaturatingSubtract(vadSaturatingAdd(tempEnd, pad), chunkLength));
      result.state.triggered = false;
      result.state.tempEndSample.reset();
    } else {
      result.state.tempEndSample = tempEnd;
    }
  }
  return result;
}

}  // namespace sondrel
