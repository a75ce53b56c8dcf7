// Fills holes that chunk seams leave in the merged tokens: a hole of at
// least the minimum gap over voiced audio is decoded again with a fresh
// decoder state, and the tokens found inside it are inserted.
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/text/utf16_text.h"
#include "libs/sondrel/asr/chunking/chunk_processor.h"
#include "libs/sondrel/asr/tdt/tdt_decoder_state.h"

namespace sondrel {
namespace {

// Looks for long pauses between neighbouring tokens that the audio's loudness contradicts, decodes
// each again from up to two window positions and adds what survives filtering against the words on
// either side. The noise floor estimate offers a threshold suited to the recording, and the repair
// uses the threshold it is given to tell speech from silence. Work is done in passes over the
// sorted token list: finds are gathered during a pass and inserted only after it, so positions
// stay valid while the list is read. A record of tried holes and a shared budget keep the extra
// decoding bounded.
constexpr std::int64_t kSeamFrame = 1280;
// Six frames are 0.48 s; a repeated word further from its anchor than that counts as new speech.
constexpr std::int64_t kSeamAnchorFrames = 6;
constexpr int kSeamPasses = 3;
// The budget covers all passes together and counts holes, not decodes. A hole may take two
// decodes, so the worst case is 64.
constexpr std::int64_t kSeamMaxDecodedGaps = 32;

// The divisor is a full frame whatever the window's size, so a short read gives a lower level and
// an empty one gives 0 instead of a division by zero.
double seamWindowRms(const std::vector<float>& window) {
  double sum = 0;
  for (float value : window) sum += static_cast<double>(value) * value;
  return std::sqrt(sum / static_cast<double>(kSeamFrame));
}

// An unknown id or an empty text gives false, so such a token is treated as a word and can serve
// as an anchor.
bool onlyPunctuationOrSymbols(const TokenVocabulary& vocabulary, std::int64_t id) {
  const auto found = vocabulary.find(id);
  return found != vocabulary.end() && !found->second.empty() && !containsNonPunctuationScalar(found->second);
}

// The candidate repeats the anchor: the same id, or texts equal once
// lower-cased, within the anchor distance.
bool repeatsAnchor(const ChunkToken& candidate, const ChunkToken& anchor, const TokenVocabulary& vocabulary) {
  bool same = candidate.token == anchor.token;
  if (!same) {
    const auto first = vocabulary.find(candidate.token);
    const auto second = vocabulary.find(anchor.token);
    same = first != vocabulary.end() && second != vocabulary.end() &&
           korvello::text::lowercasedUtf8(first->second) == korvello::text::lowercasedUtf8(second->second);
  }
  return same && std::abs(candidate.timestamp - anchor.timestamp) <= kSeamAnchorFrames;
}

}  // namespace

// Takes 0.3 times the level at the upper quartile of the frame levels, held between 0.0005 and
// 0.008. With 100 levels the one at index 75 is used: 0.02 gives 0.006, while 0.05 gives 0.015 and
// is cut to 0.008. A trailing part of a frame is ignored.
float ChunkProcessor::estimateNoiseFloor() const {
  std::vector<float> levels;
  for (std::int64_t offset = 0; offset + kSeamFrame <= totalSamples_; offset += kSeamFrame) {
    const std::vector<float> window = readSamples(offset, kSeamFrame);
    double sum = 0;
    for (float value : window) sum += static_cast<double>(value) * value;
    // Frames of pure zeros are left out, as long stretches of digital silence would otherwise pull
    // the quartile down.
    if (sum == 0) continue;
    levels.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(kSeamFrame))));
  }
  if (levels.empty()) return 0.008f;
  std::sort(levels.begin(), levels.end());
  const std::size_t position = std::min(levels.size() - 1, static_cast<std::size_t>(static_cast<double>(levels.size()) * 0.75));
  return std::min(std::max(levels[position] * 0.3f, 0.0005f), 0.008f);
}

double ChunkProcessor::voicedDuration(std::int64_t startSample, std::int64_t endSample, float threshold) const {
  std::int64_t voiced = 0;
  for (std::int64_t offset = startSample; offset + kSeamFrame <= endSample; offset += kSeamFrame) {
    if (seamWindowRms(readSamples(offset, kSeamFrame)) > threshold) ++voiced;
  }
  return static_cast<double>(voiced) * 0.08;
}

korvello::Task<std::vector<ChunkToken>> ChunkProcessor::repairSeamGaps(
    std::vector<ChunkToken> tokens, std::shared_ptr<ChunkWorker> worker, std::int64_t decoderLayers,
    double minGapSeconds, float noiseThreshold, std::optional<WordBoundarySet> boundaries,
    std::shared_ptr<const TokenVocabulary> vocabulary, std::optional<Language> language,
    std::int64_t modelInputLength) const {
  // An infinite setting saturates, so no hole is long enough.
  const std::int64_t minGapFrames = std::max<std::int64_t>(2, saturatingFrameCount(std::trunc(minGapSeconds / 0.08)));
  // 239840 samples are rounded down to 187 whole frames, or 239360 samples.
  const std::int64_t windowSamples = std::max<std::int64_t>(kSeamFrame, (240000 - 160) / kSeamFrame * kSeamFrame);
  const TokenVocabulary& words = *vocabulary;
  // Holes are remembered by their first frame. A hole that gave nothing isn't decoded again in a
  // later pass, while one that opens after a recovered token has a new key and gets its turn.
  std::set<std::int64_t> tried;
  std::int64_t decodedGaps = 0;

  // The tokens of one window strictly inside the gap; none when it is unusable.
  auto decodeWindow = [&](std::int64_t candidate, std::int64_t gapStart,
                          std::int64_t gapEnd) -> korvello::Task<std::vector<ChunkToken>> {
    // The window is moved back to fit before the recording's end, but not below zero, and then
    // rounded down to a frame so that the frame offset in the request is exact.
    std::int64_t start = std::max<std::int64_t>(0, std::min(totalSamples_ - windowSamples, candidate));
    start = start / kSeamFrame * kSeamFrame;
    const std::int64_t end = std::min(totalSamples_, start + windowSamples);
    if (start >= end) co_return std::vector<ChunkToken>{};
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    state.reset();
    std::vector<float> samples = readSamples(start, end - start);
    if (samples.empty()) co_return std::vector<ChunkToken>{};
    if (static_cast<std::int64_t>(samples.size()) < modelInputLength) {
      samples.resize(static_cast<std::size_t>(modelInputLength), 0.0f);
    }
    WindowInferenceRequest request;
    request.validLength = end - start;
    request.actualAudioFrames = (end - start + kSeamFrame - 1) / kSeamFrame;
    request.isLastChunk = start + windowSamples >= totalSamples_;
    request.globalFrameOffset = start / kSeamFrame;
    request.language = language;
    auto inferring = worker->runWindowInference(std::move(samples), state, request);
    WindowInferenceResult result = co_await std::move(inferring);
    const TdtHypothesis& hypothesis = result.hypothesis;
    const std::size_t count = hypothesis.ySequence.size();
    // Tokens, frames and confidences are parallel lists, so a length mismatch makes the whole
    // window unusable.
    if (count == 0 || result.encoderSequenceLength == 0 || hypothesis.timestamps.size() != count ||
        hypothesis.tokenConfidences.size() != count) {
      co_return std::vector<ChunkToken>{};
    }
    std::vector<std::int64_t> durations = hypothesis.tokenDurations;
    // Missing durations are tolerated and become 0, because the gap calculation below counts at
    // least one frame for each token.
    if (durations.size() != count) durations.assign(count, 0);
    std::vector<ChunkToken> inside;
    for (const ChunkToken& token :
         zipTimedTokens(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences, durations)) {
      // For a hole from frame 100 to 120 this accepts 101 to 118, which keeps out tokens touching
      // either edge.
      if (gapStart < token.timestamp && token.timestamp < gapEnd - 1) inside.push_back(token);
    }
    co_return inside;
  };

  for (int pass = 0; pass < kSeamPasses; ++pass) {
    std::vector<ChunkToken> recovered;
    for (std::size_t i = 0; i + 1 < tokens.size() && decodedGaps < kSeamMaxDecodedGaps; ++i) {
      const std::int64_t gapStart = tokens[i].timestamp + std::max<std::int64_t>(1, tokens[i].duration);
      const std::int64_t gapEnd = tokens[i + 1].timestamp;
      // Both checks are cheap and run before the voiced check, which has to read the hole's audio.
      if (gapEnd - gapStart < minGapFrames || tried.contains(gapStart)) continue;
      const std::int64_t s = gapStart * kSeamFrame;
      const std::int64_t e = std::min(totalSamples_, gapEnd * kSeamFrame);
      if (s >= e) continue;
      if (voicedDuration(s, e, noiseThreshold) < 0.5) continue;
      tried.insert(gapStart);

      // The anchors step outwards over punctuation, so a recovered word is compared with the
      // nearest real word. They stop at the ends of the list, even on punctuation.
      std::size_t leftAnchor = i;
      while (leftAnchor > 0 && onlyPunctuationOrSymbols(words, tokens[leftAnchor].token)) --leftAnchor;
      std::size_t rightAnchor = i + 1;
      while (rightAnchor + 1 < tokens.size() && onlyPunctuationOrSymbols(words, tokens[rightAnchor].token)) {
        ++rightAnchor;
      }
      // Removes what the neighbours already cover: leading pieces that continue a word begun
      // before the hole, then repeats of the left anchor at the front and of the right anchor at
      // the back. If "the" stands at frame 100, a candidate "The" at 104 is dropped, but one at
      // 108 stays.
      auto filter = [&](std::vector<ChunkToken> candidates) {
        auto first = candidates.begin();
        auto last = candidates.end();
        if (boundaries) {
          while (first != last && !boundaries->contains(first->token)) ++first;
        }
        while (first != last && repeatsAnchor(*first, tokens[leftAnchor], words)) ++first;
        while (first != last && repeatsAnchor(*(last - 1), tokens[rightAnchor], words)) --last;
        // A second scan is needed because dropping an anchor can leave its continuation pieces in
        // front. It also skips leading punctuation, so the result opens with a word or is empty.
        if (boundaries) {
          while (first != last) {
            if (boundaries->contains(first->token)) {
              const auto text = words.find(first->token);
              if (text == words.end() || text->second.empty() || containsNonPunctuationScalar(text->second)) break;
            }
            ++first;
          }
        }
        return std::vector<ChunkToken>(first, last);
      };

      // The first window begins at the hole and the second is centred on it. For frames 200 to 230
      // they start at samples 256000 and, after rounding, 154880. The second gives the model audio
      // from before the hole and runs only if the first yields nothing.
      const std::int64_t candidates[] = {s, (s + e) / 2 - windowSamples / 2};
      std::vector<ChunkToken> found;
      for (std::int64_t candidate : candidates) {
        // The lambda is a coroutine that reaches its captures through the lambda object, so the
        // task has to finish while decodeWindow is in scope.
        auto decoding = decodeWindow(candidate, gapStart, gapEnd);
        found = filter(co_await std::move(decoding));
        if (!found.empty()) break;
      }
      // Counted even when nothing was found, since the decoding cost has been paid.
      ++decodedGaps;
      if (found.empty()) continue;
      logger_.info(fmt::format("Seam-gap repair: recovered {} tokens in {:.2f}s\u2013{:.2f}s gap", found.size(),
                               static_cast<double>(gapStart) * 0.08, static_cast<double>(gapEnd) * 0.08));
      recovered.insert(recovered.end(), found.begin(), found.end());
    }
    // An unchanged list would show the next pass the same holes, so the work ends here.
    if (recovered.empty()) co_return tokens;
    tokens.insert(tokens.end(), recovered.begin(), recovered.end());
    // The next pass needs neighbours in time order to measure holes. Being stable, the sort leaves
    // existing tokens ahead of recovered ones on the same frame.
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
    if (decodedGaps >= kSeamMaxDecodedGaps) co_return tokens;
  }
  co_return tokens;
}

}  // namespace sondrel
