/*
 * Advances the streaming diarizer's state by one chunk of embeddings and the model's predictions
 * for it. Confirmed frames join a FIFO; when that overflows, its oldest frames feed a running mean
 * of silence and move into the speaker cache. A cache grown past its limit is scored per speaker
 * and cut back to a fixed number of rows, with the silence mean filling the reserved and unused
 * ones. Embeddings and predictions are flat row-major arrays whose rows must stay paired, so each
 * insertion, removal and selection is made on both. The silence mean has to be updated before
 * compression, which reads it.
 */
#include "libs/sondrel/diarization/sortformer/sortformer_state_updater.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "libs/sondrel/diarization/sortformer/sortformer_error.h"
#include "libs/sondrel/runtime/number_text.h"

namespace sondrel {
namespace {

constexpr std::int64_t kUpdaterSpeakers = SortformerConfig::numSpeakers;
constexpr std::int64_t kUpdaterDims = SortformerConfig::preEncoderDims;
// Natural logarithms of 2 and 4 in single precision; the boosts add them to log scores, which
// doubles or quadruples the underlying ratio.
constexpr float kUpdaterLn2 = 0.6931472f;
constexpr float kUpdaterTwoLn2 = 1.3862944f;
constexpr float kUpdaterMinusInfinity = -std::numeric_limits<float>::infinity();

// Puts the needed amount first, so needing 9 values and having 5 gives "9 > 5".
std::string updaterShortfall(std::int64_t needed, std::size_t available) {
  return std::to_string(needed) + " > " + std::to_string(available);
}

// Adds `bonus` to the `count` largest finite scores of one speaker's column;
// among equal scores the earlier frame is chosen.
void boostLargest(std::vector<float>& scores, std::int64_t rows, std::int64_t speaker, std::int64_t count,
                  float bonus) {
  // Removed frames are left out, so they neither use up the count nor need a bonus that could not
  // lift them from minus infinity.
  std::vector<std::int64_t> frames;
  for (std::int64_t f = 0; f < rows; ++f) {
    if (scores[static_cast<std::size_t>(f * kUpdaterSpeakers + speaker)] != kUpdaterMinusInfinity) frames.push_back(f);
  }
  const auto score = [&](std::int64_t f) { return scores[static_cast<std::size_t>(f * kUpdaterSpeakers + speaker)]; };
  // A speaker may have fewer finite frames than the quota; then all of them are boosted.
  const std::size_t chosen = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(frames.size())));
  // Only the first `chosen` entries need ordering. The comparison reads the scores, so the bonus
  // is added in a separate loop after the sort.
  std::partial_sort(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(chosen), frames.end(),
                    [&](std::int64_t a, std::int64_t b) { return score(a) > score(b) || (score(a) == score(b) && a < b); });
  for (std::size_t i = 0; i < chosen; ++i) {
    scores[static_cast<std::size_t>(frames[i] * kUpdaterSpeakers + speaker)] += bonus;
  }
}

}  // namespace

// Maps each logit x to 1 / (1 + e^-x), so 0 becomes 0.5; the input is left as it was.
std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
  std::vector<float> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-values[i]));
  return out;
}

// Expects predictions laid out as cache rows, FIFO rows, then all chunk rows including both
// contexts, and returns the core frames as confirmed and the right context as tentative. A
// configuration error leaves the state unchanged. The prediction length checks further down run
// after the FIFO predictions may have been refreshed, but before embeddings or lengths change.
StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, std::int64_t leftContext,
                                                              std::int64_t rightContext) const {
  const std::int64_t N = kUpdaterSpeakers;
  const std::int64_t D = kUpdaterDims;
  const std::int64_t S = state.spkcacheLength;
  std::int64_t F = state.fifoLength;

  // Checks that leave the whole state untouched.
  if (!(config.predScoreThreshold > 0.0f && config.predScoreThreshold < 1.0f)) {
    throw SortformerError::configurationError("predScoreThreshold must lie between 0 and 1 (exclusive), got " +
                                              shortestFloatText(config.predScoreThreshold));
  }
  if (config.spkcacheSilFramesPerSpk < 0) {
    throw SortformerError::configurationError("spkcacheSilFramesPerSpk must not be negative, got " +
                                              std::to_string(config.spkcacheSilFramesPerSpk));
  }
  // Whole rows only; the division drops an incomplete row at the end.
  const std::int64_t R = static_cast<std::int64_t>(chunk.size()) / D;
  if (R < leftContext + rightContext) {
    throw SortformerError::insufficientChunkLength("Not enough chunk embeddings for streaming update: " +
                                                   updaterShortfall((leftContext + rightContext) * D, chunk.size()));
  }
  const std::int64_t C = R - leftContext - rightContext;
  {
    const std::int64_t grown = F + C;
    if (grown > config.fifoLen) {
      // This must stay the same formula as P in step 5, since it predicts that pop before anything
      // is modified. With 40 FIFO frames, a limit of 40, 6 new frames and a period of, say, 30,
      // min(46, max(6, 30)) pops 30.
      const std::int64_t popped = std::min(grown, std::max(grown - config.fifoLen, config.spkcacheUpdatePeriod));
      const std::int64_t rows = S + popped;
      // Compression numbers its candidates from 0 to N × (rows + silence) - 1 and uses maxIndex to
      // mark an empty slot, so every candidate index has to stay below it.
      if (rows > config.spkcacheLen && N * (rows + config.spkcacheSilFramesPerSpk) >= SortformerConfig::maxIndex) {
        throw SortformerError::configurationError(
            "spkcacheLen, spkcacheUpdatePeriod and spkcacheSilFramesPerSpk give a compression of " +
            std::to_string(rows + config.spkcacheSilFramesPerSpk) + " rows, beyond maxIndex " +
            std::to_string(SortformerConfig::maxIndex));
      }
    }
  }

  // 1. The model's newest estimate of the FIFO frames.
  if (F > 0) {
    if (static_cast<std::int64_t>(preds.size()) < (S + F) * N) {
      throw SortformerError::insufficientPredsLength("Not enough predictions for FIFO in streaming update: " +
                                                     updaterShortfall((S + F) * N, preds.size()));
    }
    // Replaces the older predictions instead of merging them: the model has just scored these
    // frames again with more context. The first S rows belong to the cache and are skipped.
    state.fifoPreds = std::vector<float>(preds.begin() + S * N, preds.begin() + (S + F) * N);
  }
  // 2. Chunk geometry.
  if (static_cast<std::int64_t>(chunk.size()) < (leftContext + C) * D) {
    throw SortformerError::insufficientChunkLength("Not enough chunk embeddings for streaming update: " +
                                                   updaterShortfall((leftContext + C) * D, chunk.size()));
  }
  // 3. Prediction ranges.
  if (static_cast<std::int64_t>(preds.size()) < (S + F + R) * N) {
    // Tells apart which part is missing. With S = 188, F = 40, a left context of 1, a core of 6
    // and a right context of 7, 242 rows are needed and the core ends at 235; 235 to 241 rows lack
    // only tentative ones.
    const std::int64_t core = (S + F + leftContext + C) * N;
    if (static_cast<std::int64_t>(preds.size()) >= core) {
      throw SortformerError::insufficientPredsLength("Not enough predictions for tentative predictions in streaming "
                                                     "update: " + updaterShortfall((S + F + R) * N, preds.size()));
    }
    throw SortformerError::insufficientPredsLength("Not enough predictions for chunk in streaming update: " +
                                                   updaterShortfall(core, preds.size()));
  }
  // In the same example the core starts at row 229, so rows 229 to 234 are confirmed and 235 to
  // 241 tentative. The left context's row is passed over.
  const auto coreBegin = preds.begin() + (S + F + leftContext) * N;
  std::vector<float> confirmed(coreBegin, coreBegin + C * N);
  std::vector<float> tentative(coreBegin + C * N, preds.begin() + (S + F + R) * N);

  // 4. The core joins the FIFO.
  state.fifo.insert(state.fifo.end(), chunk.begin() + leftContext * D, chunk.begin() + (leftContext + C) * D);
  F += C;
  state.fifoLength = F;
  // Absent until a first chunk has arrived, because step 1 is skipped while the FIFO is empty.
  if (!state.fifoPreds) state.fifoPreds.emplace();
  state.fifoPreds->insert(state.fifoPreds->end(), confirmed.begin(), confirmed.end());

  // 5. The oldest FIFO frames move into the speaker cache.
  if (F > config.fifoLen) {
    // Pops at least the excess and normally a whole update period, so that the cache is not
    // compressed for every chunk, but never more frames than the FIFO holds.
    const std::int64_t P = std::min(F, std::max(F - config.fifoLen, config.spkcacheUpdatePeriod));
    // Copies are taken because the frames are erased from the FIFO before they are appended to the
    // cache.
    std::vector<float> poppedEmbeddings(state.fifo.begin(), state.fifo.begin() + P * D);
    std::vector<float> poppedPreds(state.fifoPreds->begin(), state.fifoPreds->begin() + P * N);
    updateSilenceProfile(state, poppedEmbeddings, poppedPreds);
    state.fifo.erase(state.fifo.begin(), state.fifo.begin() + P * D);
    state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + P * N);
    state.fifoLength = F - P;
    state.spkcache.insert(state.spkcache.end(), poppedEmbeddings.begin(), poppedEmbeddings.end());
    state.spkcacheLength = S + P;
    // Stored cache predictions exist only from the first compression on; before that there is
    // nothing to extend.
    if (state.spkcachePreds) {
      state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
    }
    if (S + P > config.spkcacheLen) {
      // The first overflow builds the missing predictions from the model's current scores for the
      // S cache rows, followed by the popped ones. That yields S + P rows, one for each cache
      // embedding, as compression requires.
      if (!state.spkcachePreds) {
        std::vector<float> cachePreds;
        if (S >= 1) cachePreds.assign(preds.begin(), preds.begin() + S * N);
        cachePreds.insert(cachePreds.end(), poppedPreds.begin(), poppedPreds.end());
        state.spkcachePreds = std::move(cachePreds);
      }
      compressSpeakerCache(state);
    }
  }
  return StreamingUpdateResult(std::move(confirmed), std::move(tentative), N);
}

// Folds each silent frame into an incremental mean, so no past frames need to be stored. With a
// count of 3, a mean of 2 and a new value of 6, the result is (2 × 3 + 6) / 4 = 3.
void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embeddings,
                                                  std::span<const float> probabilities) const {
  const std::int64_t frames = static_cast<std::int64_t>(probabilities.size()) / kUpdaterSpeakers;
  for (std::int64_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::int64_t s = 0; s < kUpdaterSpeakers; ++s) sum += probabilities[static_cast<std::size_t>(f * kUpdaterSpeakers + s)];
    // Silence means that the speakers' probabilities together stay under the threshold. The
    // negated test also skips a frame whose sum is NaN, which would otherwise spoil the mean for
    // good.
    if (!(sum < config.silenceThreshold)) continue;
    // Read once per frame, since all dimensions must be weighted by the count before this frame.
    const float c = static_cast<float>(state.silenceFrameCount);
    for (std::int64_t d = 0; d < kUpdaterDims && d < static_cast<std::int64_t>(state.meanSilenceEmbedding.size()); ++d) {
      float& m = state.meanSilenceEmbedding[static_cast<std::size_t>(d)];
      m = (m * c + embeddings[static_cast<std::size_t>(f * kUpdaterDims + d)]) / (c + 1.0f);
    }
    state.silenceFrameCount += 1;
  }
}

// Rates each of T frames for each speaker; `p` must hold T × N values. Minus infinity marks an
// entry that must not be selected, and it stays so through all later additions.
std::vector<float> SortformerStateUpdater::compressionScores(const SortformerConfig& config,
                                                           std::span<const float> p, std::int64_t T) {
  const std::int64_t N = kUpdaterSpeakers;
  const std::int64_t K = config.spkcacheLen;
  const std::int64_t silence = config.spkcacheSilFramesPerSpk;
  const float theta = config.predScoreThreshold;
  // 1. Quotas, in single precision.
  const float q = static_cast<float>(K / N - silence);
  const auto strong = static_cast<std::int64_t>(std::trunc(config.strongBoostRate * q));
  const auto weak = static_cast<std::int64_t>(std::trunc(config.weakBoostRate * q));
  const auto minPos = static_cast<std::int64_t>(std::trunc(config.minPosScoresRate * q));

  // 2. Scores; a NaN counts as minus infinity, which is never boosted or chosen.
  std::vector<float> scores(static_cast<std::size_t>(T * N));
  for (std::int64_t f = 0; f < T; ++f) {
    float absent = 0.0f;
    for (std::int64_t s = 0; s < N; ++s) {
      // The outer maximum keeps the argument at theta or above even if the subtraction rounds
      // slightly below it.
      absent += std::log(std::max(1.0f - std::clamp(p[static_cast<std::size_t>(f * N + s)], 0.0f, 1.0f - theta), theta));
    }
    for (std::int64_t s = 0; s < N; ++s) {
      const float value = p[static_cast<std::size_t>(f * N + s)];
      const float present = std::log(std::clamp(value, theta, std::numeric_limits<float>::max()));
      const float missing = std::log(std::max(1.0f - std::clamp(value, 0.0f, 1.0f - theta), theta));
      // The speaker's own absence term cancels out, leaving log(p) plus the others' log(1 - p)
      // plus ln 2, positive when the product exceeds one half. One speaker at 0.9 with the rest at
      // 0 scores about 0.59; two at 0.9 with theta 0.25 score about -0.80, so overlapped speech
      // ranks low.
      const float score = present - missing + absent + kUpdaterLn2;
      // A NaN would also break the strict ordering that the later sorts rely on.
      scores[static_cast<std::size_t>(f * N + s)] = std::isnan(score) || std::isnan(value) ? kUpdaterMinusInfinity : score;
    }
  }
  // 3. Weak scores out.
  std::vector<std::int64_t> positives(static_cast<std::size_t>(N), 0);
  // The count has to be complete before the next loop, whose decision for the first frame already
  // depends on the whole column.
  for (std::int64_t f = 0; f < T; ++f) {
    for (std::int64_t s = 0; s < N; ++s) {
      const std::size_t i = static_cast<std::size_t>(f * N + s);
      if (p[i] > 0.5f && scores[i] > 0.0f) positives[static_cast<std::size_t>(s)] += 1;
    }
  }
  for (std::int64_t f = 0; f < T; ++f) {
    for (std::int64_t s = 0; s < N; ++s) {
      const std::size_t i = static_cast<std::size_t>(f * N + s);
      // Non-speech goes out unconditionally. Overlapped speech goes only when the speaker has at
      // least minPos clear frames; otherwise it stays as a fallback for a speaker who has little
      // else.
      if (p[i] <= 0.5f) {
        scores[i] = kUpdaterMinusInfinity;
      } else if (p[i] > 0.5f && scores[i] <= 0.0f && positives[static_cast<std::size_t>(s)] >= minPos) {
        scores[i] = kUpdaterMinusInfinity;
      }
    }
  }
  // 4. Frames added since the cache last had K rows.
  for (std::int64_t f = K; f < T; ++f) {
    for (std::int64_t s = 0; s < N; ++s) scores[static_cast<std::size_t>(f * N + s)] += config.scoresBoostLatest;
  }
  // 5. Strong, then weak boost.
  if (N > 0 && strong > 0) {
    for (std::int64_t s = 0; s < N; ++s) boostLargest(scores, T, s, std::min(T, strong), kUpdaterTwoLn2);
  }
  // The weak boost ranks scores that already include the strong one, so a frame can receive both,
  // 3 ln 2 in total. With quotas of 33 and 66, the same 33 lead again and 33 more get the weak
  // boost alone.
  if (weak > 0) {
    for (std::int64_t s = 0; s < N; ++s) boostLargest(scores, T, s, std::min(T, weak), kUpdaterLn2);
  }
  return scores;
}

// Rewrites the cache to exactly K rows, however few frames qualify. Embeddings and stored
// predictions must both hold spkcacheLength rows on entry; without stored predictions nothing
// happens.
void SortformerStateUpdater::compressSpeakerCache(SortformerStreamingState& state) const {
  if (!state.spkcachePreds) return;
  const std::int64_t N = kUpdaterSpeakers;
  const std::int64_t D = kUpdaterDims;
  const std::int64_t T = state.spkcacheLength;
  const std::int64_t K = config.spkcacheLen;
  const std::int64_t silence = config.spkcacheSilFramesPerSpk;
  const std::vector<float>& p = *state.spkcachePreds;

  const std::vector<float> scores = compressionScores(config, p, T);
  // 6. Silence slots and 7. selection over flat indices s × T' + f.
  const std::int64_t Tp = T + silence;
  const auto flatScore = [&](std::int64_t index) {
    const std::int64_t s = index / Tp;
    const std::int64_t f = index % Tp;
    // Infinity makes the virtual rows win against any frame, which reserves their places.
    return f >= T ? std::numeric_limits<float>::infinity() : scores[static_cast<std::size_t>(f * N + s)];
  };
  std::vector<std::int64_t> order(static_cast<std::size_t>(N * Tp));
  std::iota(order.begin(), order.end(), 0);
  // The selection is shared by all speakers, so one frame can be picked under several of them and
  // then appears more than once in the new cache.
  const std::size_t chosen = static_cast<std::size_t>(std::min(N * Tp, K));
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(chosen), order.end(),
                    [&](std::int64_t a, std::int64_t b) {
                      const float sa = flatScore(a);
                      const float sb = flatScore(b);
                      return sa > sb || (sa == sb && a < b);
                    });
  std::vector<std::int64_t> slots(static_cast<std::size_t>(K), SortformerConfig::maxIndex);
  for (std::size_t i = 0; i < chosen; ++i) {
    // A removed frame may rank among the first K when too few others remain; its slot keeps the
    // empty marker.
    if (flatScore(order[i]) != kUpdaterMinusInfinity) slots[i] = order[i];
  }
  // Ascending flat indices group the rows by speaker, in time order, with each speaker's silence
  // rows after the speech and the empty slots at the very end.
  std::sort(slots.begin(), slots.end());
  // 8. Gather.
  std::vector<float> embeddings(static_cast<std::size_t>(K * D));
  std::vector<float> probabilities(static_cast<std::size_t>(K * N), 0.0f);
  for (std::int64_t j = 0; j < K; ++j) {
    const std::int64_t slot = slots[static_cast<std::size_t>(j)];
    // Empty slots are mapped to T, so they take the same path as the reserved silence rows.
    const std::int64_t frame = slot == SortformerConfig::maxIndex ? T : slot % Tp;
    float* row = embeddings.data() + j * D;
    if (frame >= T) {
      // The probabilities of these rows stay 0, so the next compression removes them as non-speech
      // and places silence anew. Dimensions beyond the mean's size stay 0 as well.
      std::copy_n(state.meanSilenceEmbedding.begin(), std::min<std::size_t>(static_cast<std::size_t>(D), state.meanSilenceEmbedding.size()), row);
      continue;
    }
    std::copy_n(state.spkcache.begin() + frame * D, D, row);
    std::copy_n(p.begin() + frame * N, N, probabilities.begin() + j * N);
  }
  // 9.
  state.spkcache = std::move(embeddings);
  state.spkcacheLength = K;
  state.spkcachePreds = std::move(probabilities);
}

}  // namespace sondrel
