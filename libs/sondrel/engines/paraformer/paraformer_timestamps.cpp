/*
 * Turns firing weights and audio into timed text. The weights are upsampled and passed through
 * firePeaks to give firing times, while the samples go through frameRMS and movingAverage to give
 * an energy curve with a threshold from percentile. buildTimestampedSegments then walks the tokens
 * from left to right, placing each one no earlier than the end of the last, and finally merges
 * word pieces. No mutable state is kept between calls.
 */
#include "libs/sondrel/engines/paraformer/paraformer_timestamps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace sondrel {
namespace {

constexpr double kParaformerFireSeconds = 0.02;  // one upsampled weight
// Turns energy frame indices into seconds and back, so it has to equal the frame length passed to
// frameRMS below.
constexpr double kParaformerEnergySeconds = 0.01;
const std::string kParaformerWordMark = "\u2581";

struct ParaformerPiece {
  std::string text;
  double start;
  double end;
};

// Removes one mark at most. The mark is three bytes in UTF-8, so its size is used rather than 1.
std::string paraformerWithoutLeadingMark(std::string text) {
  if (text.starts_with(kParaformerWordMark)) text.erase(0, kParaformerWordMark.size());
  return text;
}

// The run of energy above c nearest to the firing point in frames k0 … k1.
std::optional<std::pair<std::int64_t, std::int64_t>> paraformerNearestSpeechRun(const std::vector<float>& energy, float c,
                                                                      std::int64_t k0, std::int64_t k1,
                                                                      std::int64_t firingFrame) {
  // Both bounds are inclusive, and k1 must be below the energy count. Runs are cut at k0 and k1,
  // so the result never leaves the search window.
  std::optional<std::pair<std::int64_t, std::int64_t>> best;
  std::int64_t bestDistance = 0;
  std::int64_t k = k0;
  while (k <= k1) {
    if (!(energy[static_cast<std::size_t>(k)] > c)) {
      ++k;
      continue;
    }
    const std::int64_t a = k;
    while (k + 1 <= k1 && energy[static_cast<std::size_t>(k + 1)] > c) ++k;
    const std::int64_t b = k;
    ++k;
    // Runs under three frames (30 ms) are skipped. This drops the leftover of a run the previous
    // token already took: if that ended at frame 20 and the search resumes there, frame 20 alone
    // does not count.
    if (b - a + 1 < 3) continue;
    // Twice the distance from the run's centre, which avoids half frames: run 9 to 20 with firing
    // frame 16 gives |29 − 32| = 3. The strict comparison below keeps the earlier run on a tie.
    const std::int64_t distance = std::llabs(a + b - 2 * firingFrame);
    if (!best || distance < bestDistance) {
      best = {{a, b}};
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

std::vector<std::int64_t> firePeaks(std::span<const float> values, float threshold) {
  std::vector<std::int64_t> peaks;
  float sum = 0.0f;
  for (std::size_t i = 0; i < values.size(); ++i) {
    sum += values[i];
    // One firing per element at most; any excess stays in the sum and can fire at the next
    // element, even if that one is 0.
    if (sum >= threshold) {
      peaks.push_back(static_cast<std::int64_t>(i));
      sum -= 1.0f;
    }
  }
  return peaks;
}

std::vector<float> frameRMS(std::span<const float> samples, std::int64_t sampleRate, double frameSeconds) {
  // The lower bound of 1 keeps the loop below advancing when rate × seconds truncates to 0.
  const auto frame =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(sampleRate) * frameSeconds));
  const auto count = static_cast<std::int64_t>(samples.size());
  std::vector<float> rms;
  if (frame >= count) return rms;
  for (std::int64_t start = 0; start + frame <= count; start += frame) {
    float squares = 0.0f;
    for (std::int64_t i = start; i < start + frame; ++i) squares += samples[static_cast<std::size_t>(i)] * samples[static_cast<std::size_t>(i)];
    rms.push_back(std::sqrt(squares / static_cast<float>(frame)));
  }
  return rms;
}

std::vector<float> movingAverage(std::span<const float> values, std::int64_t window) {
  const auto count = static_cast<std::int64_t>(values.size());
  if (window < 2 || window >= count) return {values.begin(), values.end()};
  const std::int64_t half = window / 2;
  std::vector<float> averaged(values.size());
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t from = std::max<std::int64_t>(0, i - half);
    const std::int64_t to = std::min(i + half, count - 1);
    float sum = 0.0f;
    for (std::int64_t k = from; k <= to; ++k) sum += values[static_cast<std::size_t>(k)];
    // Divides by the number of values actually summed, so the clipped ends are not pulled towards
    // zero.
    averaged[static_cast<std::size_t>(i)] = sum / static_cast<float>(to - from + 1);
  }
  return averaged;
}

float percentile(std::span<const float> values, float q) {
  if (values.empty()) return 0.0f;
  std::vector<float> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  const float position = q * static_cast<float>(sorted.size() - 1);
  // The clamp keeps the index valid for a q below 0 or above 1.
  const auto index = std::clamp<std::int64_t>(static_cast<std::int64_t>(position), 0,
                                              static_cast<std::int64_t>(sorted.size()) - 1);
  return sorted[static_cast<std::size_t>(index)];
}

std::vector<TimestampedSegment> buildTimestampedSegments(const std::vector<std::string>& tokens,
                                                         std::span<const float> alphas,
                                                         std::span<const float> audio) {
  if (tokens.empty()) return {};
  std::vector<float> upsampled;
  upsampled.reserve(alphas.size() * 3 + 1);
  for (float w : alphas) upsampled.insert(upsampled.end(), 3, w);
  // The tail lets a last token fire whose weights stopped just short of 1.
  upsampled.push_back(ParaformerConfig::cifTailThreshold);
  // One point more than there are tokens is wanted. The last point is only counted and never read
  // as a time.
  const auto target = static_cast<std::int64_t>(tokens.size()) + 1;
  std::vector<std::int64_t> points = firePeaks(upsampled, 0.9999f);
  if (static_cast<std::int64_t>(points.size()) != target) {
    float sum = 0.0f;
    for (float w : upsampled) sum += w;
    // Scales the weights so that they sum to the target; the floor avoids dividing by zero. The
    // count can still be short, since an element fires once at most: with no weights, the tail
    // alone becomes 3 for two tokens and yields one point.
    const float scale = static_cast<float>(target) / std::max(sum, 0.000001f);
    for (float& w : upsampled) w *= scale;
    points = firePeaks(upsampled, 0.9999f);
  }
  std::vector<double> fire;
  for (std::int64_t p : points) fire.push_back(static_cast<double>(p) * kParaformerFireSeconds);

  const std::vector<float> energy = movingAverage(frameRMS(audio, ParaformerConfig::sampleRate, 0.01), 3);
  // Speech must exceed 2.5 times the quiet level, taken as the 10th percentile. The floor keeps
  // digital silence from counting as speech. Evenly loud audio has no frame above this and falls
  // back to the firing gaps.
  const float c = energy.empty() ? 0.0001f : std::max(2.5f * percentile(energy, 0.1f), 0.0001f);

  // Tokens past the firing points are placed after them rather than dropped.
  const auto tokenCount = static_cast<std::int64_t>(tokens.size());
  // The number of tokens that have a firing time of their own; 0 when one point or none was found.
  const std::int64_t m = std::max<std::int64_t>(0, std::min(static_cast<std::int64_t>(fire.size()) - 1, tokenCount));
  float L = 0.6f;
  if (m >= 2) {
    std::vector<float> gaps;
    for (std::int64_t i = 0; i + 1 < m; ++i) {
      gaps.push_back(static_cast<float>(fire[static_cast<std::size_t>(i + 1)] - fire[static_cast<std::size_t>(i)]));
    }
    // Twice the median gap, used as the length of the last timed token and of tokens without a
    // point. A single gap of 0.42 gives 0.84.
    L = 2.0f * percentile(gaps, 0.5f);
  }
  const double D = static_cast<double>(audio.size()) / 16000.0;
  // A gap of 0.1 s or less is replaced by 0.1. Ends are capped at the audio length, so a token
  // that starts there gets zero length.
  const auto fallback = [D](double J, double h) { return h > 0.1 ? std::min(J + h, D) : std::min(J + 0.1, D); };

  std::vector<ParaformerPiece> pieces;
  // End of the previous token. The search and the fallback both start here, which keeps the tokens
  // in order.
  double J = 0.0;
  for (std::int64_t i = 0; i < tokenCount; ++i) {
    double start = J;
    double end = 0.0;
    if (i >= m) {
      end = fallback(J, std::max(static_cast<double>(L), 0.4));
    } else {
      const double s = fire[static_cast<std::size_t>(i)];
      const double h = i + 1 < m ? fire[static_cast<std::size_t>(i + 1)] - s
                                 : std::min(std::max(static_cast<double>(L), 0.4), D - s);
      std::optional<std::pair<std::int64_t, std::int64_t>> run;
      // The search reaches past the next firing point: s = 0.16 and h = 0.42 give 0.63 + 0.16 +
      // 0.15 = 0.94.
      const double w = std::min(1.5 * h + s + 0.15, D);
      if (!energy.empty() && J < w) {
        const auto count = static_cast<std::int64_t>(energy.size());
        const std::int64_t k0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(J / kParaformerEnergySeconds));
        const std::int64_t k1 =
            std::min(std::max(k0, static_cast<std::int64_t>(w / kParaformerEnergySeconds)), count - 1);
        // J can lie beyond the last energy frame, because a partial frame at the end of the audio
        // has no energy value.
        if (k0 < count) {
          run = paraformerNearestSpeechRun(energy, c, k0, k1, static_cast<std::int64_t>(s / kParaformerEnergySeconds));
        }
      }
      if (run) {
        start = static_cast<double>(run->first) * kParaformerEnergySeconds;
        end = static_cast<double>(run->second) * kParaformerEnergySeconds;
      } else {
        end = fallback(J, h);
      }
    }
    pieces.push_back({tokens[static_cast<std::size_t>(i)], start, end});
    J = end;
  }

  std::vector<TimestampedSegment> segments;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string text = pieces[i].text;
    const double start = pieces[i].start;
    double end = pieces[i].end;
    // Joins onward until a piece lacks the "@@", keeping the first start and the last end. On the
    // final piece the mark is still removed before the loop stops.
    while (text.ends_with("@@")) {
      text.resize(text.size() - 2);
      if (i + 1 >= pieces.size()) break;
      ++i;
      text += paraformerWithoutLeadingMark(pieces[i].text);
      end = pieces[i].end;
    }
    text = paraformerWithoutLeadingMark(std::move(text));
    // A piece holding only the word mark is empty by now and gives no segment, though its time was
    // still used up in the placement above.
    if (!text.empty()) segments.push_back({std::max(start, 0.0), end, std::move(text)});
  }
  return segments;
}

}  // namespace sondrel
