/*
 * Turns a whole recording into a timeline: audio is resampled if needed, converted to mel frames
 * and run through the model in overlapping windows. Each window may number the speakers
 * differently, so alignSpeakers matches its slots to the merged result over the shared frames
 * before the predictions are blended in. One of the initialize operations must have stored the
 * models first. The lock guards them and is held for the whole of processComplete, so concurrent
 * calls run one after another.
 */
#include "libs/sondrel/diarization/sortformer/offline_sortformer_diarizer.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <string>

#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/diarization/sortformer/sortformer_error.h"
#include "libs/sondrel/diarization/sortformer/sortformer_feature_loader.h"

namespace sondrel {
namespace {

DiarizerTimelineConfig offlineTimelineConfig(const std::optional<DiarizerTimelineConfig>& given) {
  if (given) return *given;
  return DiarizerTimelineConfig::defaultPreset(OfflineSortformerConfig::numSpeakers,
                                               OfflineSortformerConfig::frameDurationSeconds());
}

}  // namespace

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : config_(config),
      timelineConfig_(offlineTimelineConfig(timelineConfig)),
      melSpectrogram_(SortformerFeatureLoader::makeMelSpectrogram()) {}

OfflineSortformerDiarizer::~OfflineSortformerDiarizer() = default;

bool OfflineSortformerDiarizer::isAvailable() const {
  std::lock_guard guard(lock_);
  return models_.has_value();
}

korvello::Task<void> OfflineSortformerDiarizer::initialize(std::filesystem::path modelPath,
                                                           korvello::MLComputeUnits computeUnits) {
  korvello::Task<OfflineSortformerModels> loading =
      OfflineSortformerModels::load(config_, std::move(modelPath), computeUnits);
  // Loading is awaited before the lock is taken, so the lock isn't held across the suspension. If
  // loading throws, the models stored earlier stay in place.
  OfflineSortformerModels models = co_await std::move(loading);
  std::lock_guard guard(lock_);
  models_ = std::move(models);
}

korvello::Task<void> OfflineSortformerDiarizer::initializeFromModelHub(korvello::MLComputeUnits computeUnits,
                                                                       ProgressHandler progressHandler) {
  korvello::Task<OfflineSortformerModels> loading =
      OfflineSortformerModels::loadFromModelHub(config_, std::nullopt, computeUnits, std::move(progressHandler));
  OfflineSortformerModels models = co_await std::move(loading);
  std::lock_guard guard(lock_);
  models_ = std::move(models);
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
  std::lock_guard guard(lock_);
  models_ = std::move(models);
}

// Returns, for each candidate slot, the reference slot it corresponds to, choosing the one-to-one
// assignment with the highest summed similarity. Both spans are laid out frame by frame with one
// value per speaker. Non-positive sizes or spans that are too short give the identity mapping.
std::vector<std::int64_t> OfflineSortformerDiarizer::alignSpeakers(std::span<const float> reference,
                                                                   std::span<const float> candidate,
                                                                   std::int64_t frames, std::int64_t speakers) {
  std::vector<std::int64_t> slotMap(static_cast<std::size_t>(std::max<std::int64_t>(speakers, 0)));
  std::iota(slotMap.begin(), slotMap.end(), 0);
  if (frames <= 0 || speakers <= 0) return slotMap;
  const auto needed = static_cast<std::size_t>(frames * speakers);
  if (reference.size() < needed || candidate.size() < needed) return slotMap;
  const auto S = static_cast<std::size_t>(speakers);
  // Entry j * S + k sums the products of reference slot j and candidate slot k over the frames, so
  // it is large when both are active together.
  std::vector<float> similarity(S * S, 0.0f);
  for (std::int64_t i = 0; i < frames; ++i) {
    for (std::size_t j = 0; j < S; ++j) {
      const float r = reference[static_cast<std::size_t>(i) * S + j];
      if (r == 0.0f) continue;
      for (std::size_t k = 0; k < S; ++k) similarity[j * S + k] += r * candidate[static_cast<std::size_t>(i) * S + k];
    }
  }
  std::vector<std::int64_t> arrangement(S);
  std::iota(arrangement.begin(), arrangement.end(), 0);
  std::vector<std::int64_t> best = arrangement;
  float bestScore = std::numeric_limits<float>::lowest();
  // Visits each permutation by fixing position d and recursing: S! arrangements, 24 for four
  // speakers. The cost grows quickly with more slots.
  const std::function<void(std::size_t)> visit = [&](std::size_t d) {
    if (d == S) {
      float score = 0.0f;
      for (std::size_t j = 0; j < S; ++j) score += similarity[j * S + static_cast<std::size_t>(arrangement[j])];
      // The unswapped arrangement is scored first and only a strictly better score replaces it, so
      // silence or a tie with it keeps the slots as they are.
      if (score > bestScore) {
        bestScore = score;
        best = arrangement;
      }
      return;
    }
    visit(d + 1);
    for (std::size_t t = 1; t + d < S; ++t) {
      std::swap(arrangement[d], arrangement[d + t]);
      visit(d + 1);
      // Undoes the swap so that the next choice for position d starts from the same arrangement.
      std::swap(arrangement[d], arrangement[d + t]);
    }
  };
  visit(0);
  // best maps reference to candidate, and callers need the inverse. If best[0] is 2, candidate
  // slot 2 is written to slot 0.
  for (std::size_t j = 0; j < S; ++j) slotMap[static_cast<std::size_t>(best[j])] = static_cast<std::int64_t>(j);
  return slotMap;
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
  std::lock_guard guard(lock_);
  if (!models_) throw SortformerError::notInitialized();
  std::vector<float> audio;
  const auto target = static_cast<double>(OfflineSortformerConfig::sampleRate);
  // Samples without a stated rate are taken to be at the model's rate already.
  if (sourceSampleRate && *sourceSampleRate != target) {
    if (!samples.empty()) {
      const AudioConverter converter(target);
      audio = converter.resampleSamples(std::vector<float>(samples.begin(), samples.end()), *sourceSampleRate,
                                        converter.targetFormat().sampleRate);
    }
  } else {
    audio.assign(samples.begin(), samples.end());
  }
  if (audio.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);
  AudioMelSpectrogram::FlatResult mel =
      melSpectrogram_.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
  const std::int64_t T = mel.melLength;
  if (T < 1) return std::make_shared<DiarizerTimeline>(timelineConfig_);

  const std::int64_t e = OfflineSortformerConfig::windowOutputFrames;
  const std::int64_t f = OfflineSortformerConfig::subsamplingFactor;
  const std::int64_t W = e * f;
  // The overlap is capped at 383 of 384 frames so that the hop is at least one output frame;
  // without the cap the loop might never advance. A negative overlap counts as none.
  const std::int64_t g = std::min(e - 1, config_.overlapOutputFrames);
  const std::int64_t gPositive = std::max<std::int64_t>(g, 0);
  // With 100 frames of overlap the hop is 8 * 284 = 2272 mel frames. It is a multiple of the
  // subsampling factor, so each window starts exactly on an output frame.
  const std::int64_t hop = f * (e - gPositive);
  // Rounds up, so a partial group of mel frames at the end still gets an output frame.
  const std::int64_t outputFrames = (T + f - 1) / f;
  const std::int64_t S = OfflineSortformerConfig::numSpeakers;
  const std::int64_t B = OfflineSortformerConfig::melFeatures;
  std::vector<float> merged(static_cast<std::size_t>(outputFrames * S), 0.0f);
  std::vector<bool> filled(static_cast<std::size_t>(outputFrames), false);

  std::int64_t u = 0;
  std::int64_t windows = 0;
  while (true) {
    const std::int64_t remaining = T - u;
    const std::int64_t C = std::min(remaining, W);
    const std::vector<float> P = models_->runOffline(
        std::span<const float>(mel.mel).subspan(static_cast<std::size_t>(u * B), static_cast<std::size_t>(C * B)), C);
    const std::int64_t V = std::min((C + f - 1) / f, e);
    const std::int64_t first = u / f;
    // The loops below index V * S values directly, so a short model output has to be refused here.
    if (static_cast<std::int64_t>(P.size()) < V * S) {
      throw SortformerError::inferenceFailed("speaker_preds holds " + std::to_string(P.size()) + " values, " +
                                             std::to_string(V * S) + " needed");
    }
    std::vector<std::int64_t> slotMap(static_cast<std::size_t>(S));
    std::iota(slotMap.begin(), slotMap.end(), 0);
    // The first window defines the slot order; later ones are matched to it over the overlap. For
    // 5000 mel frames the second window starts at output frame 284 and is compared over frames 284
    // to 383, which the first has already filled.
    if (windows > 0 && g > 0) {
      const std::int64_t n = std::min({outputFrames - first, V, gPositive});
      if (n > 0) {
        slotMap = alignSpeakers(std::span<const float>(merged).subspan(static_cast<std::size_t>(first * S),
                                                                       static_cast<std::size_t>(n * S)),
                                std::span<const float>(P).first(static_cast<std::size_t>(n * S)), n, S);
      }
    }
    for (std::int64_t i = 0; i < V; ++i) {
      const std::int64_t O = first + i;
      if (O >= outputFrames) break;
      for (std::int64_t s = 0; s < S; ++s) {
        float& target = merged[static_cast<std::size_t>(O * S + slotMap[static_cast<std::size_t>(s)])];
        const float value = P[static_cast<std::size_t>(i * S + s)];
        // A frame seen before takes the mean of its stored value and the new one. With an overlap
        // above half a window a frame can be covered more than twice, and the latest window then
        // has half the weight.
        target = filled[static_cast<std::size_t>(O)] ? (target + value) * 0.5f : value;
      }
      filled[static_cast<std::size_t>(O)] = true;
    }
    windows += 1;
    // A window shorter than the full length has reached the end of the recording. With 5000 mel
    // frames the second has 2728 left, fewer than 3072, and is the last.
    if (remaining < W) break;
    u += hop;
    if (u >= T) break;
  }
  logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(outputFrames) +
               " frames");
  return std::make_shared<DiarizerTimeline>(merged, timelineConfig_, true);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const std::filesystem::path& audioFile) {
  const AudioConverter converter(static_cast<double>(OfflineSortformerConfig::sampleRate));
  const std::vector<float> audio = converter.resampleAudioFile(audioFile);
  // The file was already converted to the model's rate, so no source rate is passed. Decoding
  // happens before the other overload takes the lock.
  return processComplete(audio, std::nullopt);
}

}  // namespace sondrel
