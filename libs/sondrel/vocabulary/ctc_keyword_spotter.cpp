/*
 * Runs audio through a mel model and an encoder, turns the encoder's CTC scores into per-frame
 * log-probabilities, and aligns the token ids of each vocabulary term against them. Audio that
 * fits one model window is computed in a single pass; longer audio is cut into overlapping windows
 * whose frames are stitched into one sequence before any alignment, so a term may cross a window
 * border. Detection is separate from the model pass, so saved log-probabilities can be searched
 * again with another vocabulary. Methods are const and pass their working data along by value or
 * reference, leaving the object's members unchanged.
 */
#include "libs/sondrel/vocabulary/ctc_keyword_spotter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/concurrency/cancellation.h"
#include "core/text/text.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/vocabulary/context_biasing_constants.h"
#include "libs/sondrel/vocabulary/ctc_dp_algorithm.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel {
namespace {

using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using SpotterLogProbs = CtcKeywordSpotter::LogProbs;

// Gives null when the output has no feature of this name, so the caller decides between a fallback
// name and an error.
std::shared_ptr<MLMultiArray> spotterOutput(const korvello::MLFeatureProvider& output, std::string_view name) {
  const auto value = output.featureValue(name);
  if (!value) return nullptr;
  return value->multiArrayValue();
}

// The value at the logical index, through the array's strides.
float spotterValueAt(const MLMultiArray& array, const std::vector<std::int64_t>& index) {
  std::int64_t linear = 0;
  // Folds the index into a row-major position, one dimension at a time. For shape {1, 4, 5} and
  // index {0, 2, 3} it goes 0, then 0 * 4 + 2 = 2, then 2 * 5 + 3 = 13.
  for (std::size_t i = 0; i < index.size(); ++i) linear = linear * array.shape()[i] + index[i];
  return array.floatValue(linear);
}

std::string spotterShapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : logger_("CtcKeywordSpotter"), models_(std::move(models)), blankId_(blankId) {}

SpotterLogProbs CtcKeywordSpotter::applyLogSoftmax(const SpotterLogProbs& rawLogits, std::int64_t blankId, float temperature,
                                            float blankBias) {
  SpotterLogProbs rows;
  rows.reserve(rawLogits.size());
  // The row is taken by copy because it is rewritten in place while the caller's logits must stay
  // as they are. Empty rows are passed through, so row numbers still match frame numbers.
  for (std::vector<float> row : rawLogits) {
    if (!row.empty()) {
      if (temperature != 1.0f) {
        for (float& x : row) x /= temperature;
      }
      // Subtracting the maximum keeps each exponent at or below 0, so large logits cannot
      // overflow, and for finite input the sum is at least 1. Two equal logits give a sum of 2 and
      // come out as -0.693 each.
      const float m = *std::max_element(row.begin(), row.end());
      float s = 0.0f;
      for (float x : row) s += std::exp(x - m);
      const float logSum = std::log(s);
      for (float& x : row) x = x - m - logSum;
      // The bias is applied after normalising, so with a non-zero bias the row's probabilities no
      // longer sum to 1. A blank id outside the row is ignored.
      if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<std::int64_t>(row.size())) {
        row[static_cast<std::size_t>(blankId)] -= blankBias;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Aligns the terms one by one, so the detections follow the order of the vocabulary, not time, and
// detections of different terms may overlap.
std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::detect(
    const SpotterLogProbs& logProbs, double frameDuration, std::int64_t totalFrames,
    const CustomVocabularyContext& customVocabulary, std::optional<float> minScore) const {
  std::vector<KeywordDetection> detections;
  for (const CustomVocabularyTerm& term : customVocabulary.terms) {
    if (static_cast<std::int64_t>(korvello::text::graphemeCount(term.text)) < customVocabulary.minTermLength) continue;
    // The CTC ids win whenever they are present. If they are present but empty, the term is
    // skipped on the next line and tokenIds is not tried.
    const std::optional<std::vector<std::int64_t>>& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
    if (!ids || ids->empty()) continue;
    const auto count = static_cast<std::int64_t>(ids->size());
    // A given minimum is lowered by a fixed step for each token beyond the baseline count: two
    // tokens over it lower the minimum by two steps. The max with 0 keeps short keywords from
    // getting a stricter limit than the caller asked for. Without a given minimum the default
    // applies unrelaxed, whatever the length.
    const float threshold =
        minScore ? *minScore - static_cast<float>(std::max<std::int64_t>(
                                   0, count - ContextBiasingConstants::baselineTokenCountForThreshold)) *
                                   ContextBiasingConstants::thresholdRelaxationPerToken
                 : ContextBiasingConstants::defaultMinSpotterScore;
    for (const auto& occurrence : CtcDPAlgorithm::findOccurrences(logProbs, *ids, true, blankId_, threshold)) {
      detections.push_back({term, occurrence.score, totalFrames, occurrence.startFrame, occurrence.endFrame,
                            static_cast<double>(occurrence.startFrame) * frameDuration,
                            static_cast<double>(occurrence.endFrame) * frameDuration});
    }
  }
  return detections;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const LogProbs& logProbs, double frameDuration, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
  // No frames give a default result, whose frame duration is 0 rather than the one passed in.
  if (logProbs.empty()) return {};
  const auto frames = static_cast<std::int64_t>(logProbs.size());
  return {detect(logProbs, frameDuration, frames, customVocabulary, minScore), logProbs, frameDuration, frames};
}

korvello::Task<CtcKeywordSpotter::SpotKeywordsResult> CtcKeywordSpotter::spotKeywordsWithLogProbs(
    std::vector<float> audioSamples, CustomVocabularyContext customVocabulary, std::optional<float> minScore) const {
  if (audioSamples.empty()) co_return SpotKeywordsResult{};
  CtcLogProbResult result;
  // Exactly maxModelSamples, 240000, still fits one window and takes the single pass.
  if (static_cast<std::int64_t>(audioSamples.size()) > maxModelSamples) {
    korvello::Task<CtcLogProbResult> computing = computeChunkedLogProbs(std::move(audioSamples));
    result = co_await std::move(computing);
  } else {
    // The chunked path makes this check before each of its windows, so the single pass needs its
    // own.
    korvello::checkCancellation();
    korvello::Task<CtcLogProbResult> computing = computeLogProbs(std::move(audioSamples));
    result = co_await std::move(computing);
  }
  if (result.logProbs.empty()) co_return SpotKeywordsResult{};
  // Detection has to run before the log-probabilities are moved into the result below.
  auto detections = detect(result.logProbs, result.frameDuration, result.totalFrames, customVocabulary, minScore);
  co_return SpotKeywordsResult{std::move(detections), std::move(result.logProbs), result.frameDuration,
                               result.totalFrames};
}

korvello::Task<CtcKeywordSpotter::CtcLogProbResult> CtcKeywordSpotter::computeLogProbs(
    std::vector<float> audioSamples) const {
  // Samples past one window are ignored here; the chunked path is what splits longer audio.
  const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(audioSamples.size()), maxModelSamples);
  std::vector<std::int64_t> audioShape{maxModelSamples};
  MLMultiArrayDataType audioType = MLMultiArrayDataType::float32;
  // The array has to match what the loaded model declares. One-dimensional float32 is assumed
  // unless the description asks for a leading batch dimension or float16.
  const auto& inputs = models_.melSpectrogram->modelDescription().inputDescriptionsByName;
  if (const auto it = inputs.find("audio"); it != inputs.end() && it->second.multiArrayConstraint) {
    if (it->second.multiArrayConstraint->shape.size() == 2) audioShape = {1, maxModelSamples};
    if (it->second.multiArrayConstraint->dataType == MLMultiArrayDataType::float16) {
      audioType = MLMultiArrayDataType::float16;
    }
  }
  auto audio = MLMultiArray::make(audioShape, audioType);
  // The linear index suits both shapes, since the batch dimension is 1. The array keeps its full
  // window length for short audio, and audio_length tells the model how much of it is real.
  for (std::int64_t i = 0; i < n; ++i) audio->setFloatValue(i, audioSamples[static_cast<std::size_t>(i)]);
  auto audioLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  audioLength->setFloatValue(0, static_cast<float>(n));
  const korvello::MLDictionaryFeatureProvider melInput(
      {{"audio", MLFeatureValue::multiArray(audio)}, {"audio_length", MLFeatureValue::multiArray(audioLength)}});
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> melRun =
      compatPrediction(*models_.melSpectrogram, melInput);
  const std::unique_ptr<korvello::MLFeatureProvider> melOutput = co_await std::move(melRun);

  const auto features = spotterOutput(*melOutput, "melspectrogram_features");
  if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
  std::optional<std::int64_t> melLength;
  if (const auto length = spotterOutput(*melOutput, "mel_length"); length && length->count() > 0) {
    melLength = static_cast<std::int64_t>(length->floatValue(0));
  } else if (!features->shape().empty()) {
    melLength = features->shape().back();
  }
  // The length comes from the model's mel_length output, or failing that from the last dimension,
  // but for four-dimensional features dimension 2 overrides either of them.
  if (features->shape().size() == 4) melLength = features->shape()[2];
  if (!melLength || *melLength < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");

  auto melLengthInput = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  melLengthInput->setFloatValue(0, static_cast<float>(*melLength));
  std::map<std::string, MLFeatureValue, std::less<>> encoderFeatures{
      {"melspectrogram_features", MLFeatureValue::multiArray(features)},
      {"mel_length", MLFeatureValue::multiArray(melLengthInput)}};
  // This input is optional: if the float16 array cannot be made, the encoder is run with the other
  // two inputs instead of failing the whole pass.
  try {
    auto one = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
    one->setFloatValue(0, 1.0f);
    encoderFeatures.emplace("input_1", MLFeatureValue::multiArray(one));
  } catch (const std::exception&) {
    // The encoder runs without it.
  }
  const korvello::MLDictionaryFeatureProvider encoderInput(std::move(encoderFeatures));
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> encoderRun =
      compatPrediction(*models_.encoder, encoderInput);
  const std::unique_ptr<korvello::MLFeatureProvider> encoderOutput = co_await std::move(encoderRun);

  auto scores = spotterOutput(*encoderOutput, "ctc_head_raw_output");
  // Whichever output is found goes through applyLogSoftmax. At temperature 1 and zero bias, rows
  // that already are log-probabilities keep their values apart from rounding, because their
  // exponentials sum to 1.
  if (!scores) scores = spotterOutput(*encoderOutput, "ctc_head_output");
  if (!scores) {
    throw ASRError::processingFailed(
        "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
  }
  const std::vector<std::int64_t>& shape = scores->shape();
  const bool rank4 = shape.size() == 4;
  if (shape.size() != 3 && !rank4) {
    throw ASRError::processingFailed("Unexpected CTC output rank: " + spotterShapeText(shape));
  }
  // Rank 3 is read as batch, frames, classes and rank 4 as batch, classes, one, frames. The copy
  // below reads batch 0 and puts either layout into rows of frames.
  const std::int64_t frames = rank4 ? shape[3] : shape[1];
  const std::int64_t classes = rank4 ? shape[1] : shape[2];
  CtcLogProbResult result;
  result.audioSamplesUsed = n;
  // An output without frames or classes is not an error: the caller sees empty log-probabilities
  // and reports no detections.
  if (frames < 1 || classes < 1 || shape[0] < 1) co_return result;
  LogProbs raw(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(classes)));
  for (std::int64_t t = 0; t < frames; ++t) {
    for (std::int64_t v = 0; v < classes; ++v) {
      raw[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)] =
          rank4 ? spotterValueAt(*scores, {0, v, 0, t}) : spotterValueAt(*scores, {0, t, v});
    }
  }
  LogProbs rows = applyLogSoftmax(raw, blankId_, temperature, blankBias);
  // Drops the frames that lie past the real audio. With 100 frames per window a frame spans 2400
  // samples, so 120000 samples keep 50 frames and 120001 keep 51, since a partly covered frame
  // counts. The clamp keeps at least one frame.
  if (n < maxModelSamples) {
    const double perFrame = static_cast<double>(maxModelSamples) / static_cast<double>(frames);
    const auto kept = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(static_cast<double>(n) / perFrame)), 1, frames);
    rows.resize(static_cast<std::size_t>(kept));
  }
  result.totalFrames = static_cast<std::int64_t>(rows.size());
  // Seconds per kept frame, so that the kept frames together span exactly the n real samples:
  // 120000 samples over 50 frames at 16000 Hz give 0.15.
  result.frameDuration =
      rows.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(rows.size()) / static_cast<double>(sampleRate);
  result.logProbs = std::move(rows);
  co_return result;
}

korvello::Task<CtcKeywordSpotter::CtcLogProbResult> CtcKeywordSpotter::computeChunkedLogProbs(
    std::vector<float> audioSamples) const {
  const auto count = static_cast<std::int64_t>(audioSamples.size());
  // Windows start 240000 - 32000 = 208000 samples apart, so 300000 samples give the windows 0 to
  // 240000 and 208000 to 300000.
  const std::int64_t stride = maxModelSamples - chunkOverlapSamples;
  std::vector<CtcLogProbResult> windows;
  for (std::int64_t start = 0;; start += stride) {
    korvello::checkCancellation();
    const std::int64_t end = std::min(count, start + maxModelSamples);
    std::vector<float> window(audioSamples.begin() + start, audioSamples.begin() + end);
    korvello::Task<CtcLogProbResult> computing = computeLogProbs(std::move(window));
    windows.push_back(co_await std::move(computing));
    // Stopping once a window reaches the end means a further window starts only if more than the
    // 32000 overlapping samples remain, so the last one brings new audio too.
    if (start + maxModelSamples >= count) break;
  }
  // The first window is a full one when the audio exceeds one window, so its frame duration is not
  // affected by trimming and serves for the whole sequence. If that window gave no frames, the
  // whole result is empty.
  const double d = windows.empty() ? 0.0 : windows.front().frameDuration;
  if (!(d > 0.0)) co_return CtcLogProbResult{};
  const auto overlapFrames = static_cast<std::int64_t>(static_cast<double>(chunkOverlapSamples) /
                                                       static_cast<double>(sampleRate) / d);
  LogProbs merged;
  bool first = true;
  for (CtcLogProbResult& window : windows) {
    if (window.logProbs.empty()) continue;
    if (first) {
      merged = std::move(window.logProbs);
      first = false;
      continue;
    }
    const auto w = static_cast<std::int64_t>(window.logProbs.size());
    // The last shared rows of the merged sequence and the first shared rows of the window are
    // taken as the same audio. With 100 merged rows, 13 overlap frames and a window of 39, rows 87
    // to 99 are averaged and the window's rows 13 to 38 appended, giving 126.
    const std::int64_t o = std::min(static_cast<std::int64_t>(merged.size()), overlapFrames);
    const std::int64_t shared = std::min(w, o);
    const std::size_t base = merged.size() - static_cast<std::size_t>(shared);
    for (std::int64_t i = 0; i < shared; ++i) {
      std::vector<float>& mine = merged[base + static_cast<std::size_t>(i)];
      const std::vector<float>& theirs = window.logProbs[static_cast<std::size_t>(i)];
      if (mine.empty() || theirs.empty()) continue;
      const std::size_t width = std::min(mine.size(), theirs.size());
      for (std::size_t v = 0; v < width; ++v) {
        const float a = mine[v];
        const float b = theirs[v];
        const float m = std::max(a, b);
        // Averages probabilities rather than logarithms: log((e^a + e^b) / 2), where 0.6931472 is
        // ln 2. Factoring out the larger value keeps very low scores from underflowing to log 0.
        // When both are minus infinity, a - m would be NaN, so that case is returned directly.
        mine[v] = m == -std::numeric_limits<float>::infinity()
                      ? m
                      : m + std::log(std::exp(a - m) + std::exp(b - m)) - 0.6931472f;
      }
    }
    if (o < w) {
      for (std::int64_t i = shared; i < w; ++i) merged.push_back(std::move(window.logProbs[static_cast<std::size_t>(i)]));
    }
  }
  CtcLogProbResult result;
  result.totalFrames = static_cast<std::int64_t>(merged.size());
  result.logProbs = std::move(merged);
  result.frameDuration = d;
  result.audioSamplesUsed = count;
  co_return result;
}

std::tuple<float, std::int64_t, std::int64_t> CtcKeywordSpotter::scoreKeywordInWindow(
    const LogProbs& logProbs, const std::vector<std::int64_t>& keywordTokens, std::int64_t startFrame,
    std::int64_t endFrame) const {
  const std::int64_t from = std::max<std::int64_t>(0, startFrame);
  const std::int64_t to = std::min<std::int64_t>(endFrame, static_cast<std::int64_t>(logProbs.size()));
  const auto n = static_cast<std::int64_t>(keywordTokens.size());
  // Each id needs at least one frame, wildcards included, so a range shorter than the keyword
  // cannot match. Minus infinity with an empty span at the clamped start reports that.
  if (keywordTokens.empty() || from >= to || to - from < n) {
    return {-std::numeric_limits<float>::infinity(), from, from};
  }
  const LogProbs window(logProbs.begin() + from, logProbs.begin() + to);
  const auto tables = CtcDPAlgorithm::fillTable(window, keywordTokens, blankId_);
  float best = CtcDPAlgorithm::minScore;
  std::size_t bestRow = 0;
  // Rows before n have fewer frames than the keyword has ids. The strict comparison keeps the
  // earliest of equal rows, and if no row is reachable, bestRow stays 0 and the score stays at the
  // unreachable level.
  for (std::size_t row = static_cast<std::size_t>(n); row <= window.size(); ++row) {
    if (tables.scores[row][static_cast<std::size_t>(n)] > best) {
      best = tables.scores[row][static_cast<std::size_t>(n)];
      bestRow = row;
    }
  }
  const std::int64_t count = CtcDPAlgorithm::nonWildcardTokenCount(keywordTokens);
  // Wildcards match for free and are left out of the average. A keyword made of nothing else has a
  // count of 0, so its score is returned undivided.
  const float score = count == 0 ? best : best / static_cast<float>(count);
  // The table counts frames from the start of the copied window, so from is added back: with from
  // at 10, frames 2 to 5 become 12 to 15.
  return {score, tables.startFrames[bestRow][static_cast<std::size_t>(n)] + from,
          tables.endFrames[bestRow][static_cast<std::size_t>(n)] + from};
}

}  // namespace sondrel
