/*
 * Holds the arithmetic around the models in chunked diarization. A checked plan gives the chunk
 * starts. For each chunk, the frame activities become masks for the embedding step and per-speaker
 * totals, and once speakers have identifiers, activities and embeddings are turned into timed
 * segments. The functions keep no state between calls, so each result depends only on the
 * arguments.
 */
#include "libs/sondrel/diarization/online/diarizer_chunk_steps.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "libs/sondrel/runtime/diarizer_error.h"

namespace sondrel::diarizer_chunk {

// Durations are rounded to whole seconds before they become samples. A 10 s chunk with 2.5 s
// overlap gives 160000 and 48000 samples, since 2.5 rounds to 3, and so a step of 112000. A chunk
// of 0.4 s rounds to 0 and is refused.
ChunkPlan planChunks(const DiarizerConfig& config, std::int64_t sampleRate) {
  // Frame times and the model's fixed input assume 16 kHz: another rate
  // would give wrong times, not just other chunk lengths.
  if (sampleRate != 16000) throw DiarizerError::processingFailed(fmt::format("Sample rate {} is not 16000", sampleRate));
  // Must come before the range checks: every comparison with NaN is false, so a NaN would pass
  // them and reach the integer casts.
  if (!std::isfinite(config.chunkDuration) || !std::isfinite(config.chunkOverlap)) {
    throw DiarizerError::processingFailed("Chunk duration or overlap is not finite");
  }
  const double rate = static_cast<double>(sampleRate);
  // In doubles first, so no product overflows an integer; + 0.0 drops a negative zero.
  const double chunk = std::round(static_cast<double>(config.chunkDuration)) * rate + 0.0;
  const double overlap = std::round(static_cast<double>(config.chunkOverlap)) * rate + 0.0;
  // A longer chunk would lose what the model does not read.
  if (chunk < 1 || chunk > static_cast<double>(kModelSamples)) {
    throw DiarizerError::processingFailed(fmt::format("Chunk length of {:.0f} samples must lie in 1...160000", chunk));
  }
  // An overlap of the whole chunk never advances; a negative one skips audio.
  if (overlap < 0 || overlap >= chunk) {
    throw DiarizerError::processingFailed(
        fmt::format("Chunk overlap of {:.0f} samples must be at least 0 and below {:.0f}", overlap, chunk));
  }
  ChunkPlan plan;
  plan.chunkSamples = static_cast<std::int64_t>(chunk);
  plan.overlapSamples = static_cast<std::int64_t>(overlap);
  // Above zero thanks to the overlap check, which is what makes the loop in chunkStarts end.
  plan.stepSamples = plan.chunkSamples - plan.overlapSamples;
  return plan;
}

std::vector<std::int64_t> chunkStarts(const ChunkPlan& plan, std::int64_t sampleCount) {
  std::vector<std::int64_t> starts;
  // 250000 samples with a step of 160000 give the starts 0 and 160000. The last chunk may be
  // shorter than the plan says, and no samples give no starts.
  for (std::int64_t s = 0; s < sampleCount; s += plan.stepSamples) starts.push_back(s);
  return starts;
}

std::vector<std::vector<float>> soloMasks(const FrameActivity& activity) {
  std::vector<std::vector<float>> masks(kLocalSpeakers, std::vector<float>(activity.size(), 0.0f));
  for (std::size_t f = 0; f < activity.size(); ++f) {
    float sum = 0;
    for (std::size_t k = 0; k < kLocalSpeakers; ++k) sum += activity[f][k];
    // Frames where speakers overlap stay zero for all of them, so no embedding is drawn from mixed
    // speech. Activities of 1 and 1 drop the frame, while 1 and 0.5 keep it.
    if (sum >= 2.0f) continue;
    for (std::size_t k = 0; k < kLocalSpeakers; ++k) masks[k][f] = activity[f][k];
  }
  return masks;
}

std::array<float, kLocalSpeakers> speakerActivities(const FrameActivity& activity) {
  std::array<float, kLocalSpeakers> sums{};
  for (const auto& frame : activity) {
    for (std::size_t k = 0; k < kLocalSpeakers; ++k) sums[k] += frame[k];
  }
  return sums;
}

// `endFrame` must lie above `startFrame`, or this divides by zero. With activity 80 over 100
// frames and an embedding of length 5, the score is 0.8 * 0.5 = 0.4.
float qualityScore(float activity, std::int64_t startFrame, std::int64_t endFrame, const std::vector<float>& embedding) {
  float sum = 0;
  for (float v : embedding) sum += v * v;
  const float norm = std::sqrt(sum);
  return (activity / static_cast<float>(endFrame - startFrame)) * std::min(norm / 10.0f, 1.0f);
}

std::vector<TimedSpeakerSegment> buildChunkSegments(const FrameActivity& activity,
                                                    const std::vector<std::vector<float>>& embeddings,
                                                    const std::vector<std::string>& identifiers,
                                                    const std::array<float, kLocalSpeakers>& activities,
                                                    double chunkOffset, const DiarizerConfig& config) {
  const auto frames = static_cast<std::int64_t>(activity.size());
  std::vector<TimedSpeakerSegment> segments;
  for (std::size_t k = 0; k < kLocalSpeakers; ++k) {
    if (activities[k] < config.minActiveFramesCount) continue;
    // The threshold for speaker k falls from 0.3 to 0.15 in a frame where another speaker exceeds
    // 0.3. With {0.2, 0.5, 0} speaker 0 counts as active, but with {0.2, 0, 0} it does not.
    const auto active = [&](std::int64_t f) {
      const auto& frame = activity[static_cast<std::size_t>(f)];
      bool otherSpeaks = false;
      for (std::size_t j = 0; j < kLocalSpeakers; ++j) {
        if (j != k && frame[j] > 0.3f) otherSpeaks = true;
      }
      return frame[k] > (otherSpeaks ? 0.15f : 0.3f);
    };
    const auto emit = [&](std::int64_t b, std::int64_t e) {
      // `e` is the first frame after the run. Frames 100 to 160 at offset 10 give 11.6875 s to
      // 12.7 s, a length of 1.0125 s.
      const double start = chunkOffset + static_cast<double>(b) * kFrameSeconds;
      const double end = chunkOffset + static_cast<double>(e) * kFrameSeconds;
      // A speaker without an identifier yields no segments. This also guards the indexing below
      // when fewer identifiers or embeddings than local speakers were passed.
      if (k >= identifiers.size() || identifiers[k].empty() || k >= embeddings.size()) return;
      if (end - start < static_cast<double>(config.minSpeechDuration)) return;
      segments.emplace_back(identifiers[k], embeddings[k], static_cast<float>(start), static_cast<float>(end),
                            qualityScore(activities[k], b, e, embeddings[k]));
    };
    std::int64_t runStart = -1;
    for (std::int64_t f = 0; f < frames; ++f) {
      if (active(f)) {
        if (runStart < 0) runStart = f;
      } else if (runStart >= 0) {
        emit(runStart, f);
        runStart = -1;
      }
    }
    // A run that is still open at the last frame has no inactive frame to close it, so it is
    // closed here.
    if (runStart >= 0) emit(runStart, frames);
  }
  // Segments were collected speaker by speaker. The stable sort puts them in time order and leaves
  // equal starts in local speaker order.
  std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    return a.startTimeSeconds < b.startTimeSeconds;
  });
  return segments;
}

}  // namespace sondrel::diarizer_chunk
