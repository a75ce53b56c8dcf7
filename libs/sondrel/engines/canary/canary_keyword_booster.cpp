/*
 * Corrects a transcript with vocabulary terms that a keyword spotter heard in the same audio.
 * Detections are first reduced to the best one per lowercased term, then ordered so that longer
 * terms are written first. Each term in turn is looked up in the word list as earlier terms left
 * it, and is skipped, swapped in for a similar run of words, or inserted by time. Working on whole
 * words keeps positions simple, at the price of the original spacing.
 */
#include "libs/sondrel/engines/canary/canary_keyword_booster.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/text/text.h"
#include "core/text/unicode_properties.h"
#include "core/text/utf16_text.h"
#include "libs/sondrel/vocabulary/string_similarity.h"

namespace sondrel {
namespace {

// The best detection so far of one term; score and start time come from the same detection.
struct BoosterEntry {
  CustomVocabularyTerm term;
  float score;
  double startTime;
};

// Splits at spaces only; leading, trailing and repeated spaces yield no empty words.
std::vector<std::string> boosterWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Requires from + count to be at most words.size(); a count of 0 gives an empty string.
std::string boosterJoined(const std::vector<std::string>& words, std::size_t from, std::size_t count) {
  std::string joined;
  for (std::size_t i = from; i < from + count; ++i) {
    if (i > from) joined += ' ';
    joined += words[i];
  }
  return joined;
}

std::string boosterWithoutPunctuation(std::string_view text) {
  std::u32string kept;
  for (char32_t c : korvello::text::toUtf32(text)) {
    if (!korvello::text::isPunctuation(c)) kept.push_back(c);
  }
  return korvello::text::fromUtf32(kept);
}

// Lowercased, punctuation removed, split at spaces.
std::vector<std::string> boosterMatchWords(std::string_view text) {
  return boosterWords(boosterWithoutPunctuation(korvello::text::lowercasedUtf8(text)));
}

bool boosterTermPresent(const std::vector<std::string>& words, const CustomVocabularyTerm& term) {
  const std::vector<std::string> needle = boosterMatchWords(term.textLowercased);
  // A term made only of punctuation has nothing to match, so it counts as present and is never
  // written.
  if (needle.empty()) return true;
  const std::vector<std::string> haystack = boosterMatchWords(boosterJoined(words, 0, words.size()));
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace

korvello::Task<CanaryKeywordBooster> CanaryKeywordBooster::load(float minScore, float minSimilarity,
                                                                bool insertOnMiss, float insertScoreFloor) {
  korvello::Task<std::filesystem::path> downloading = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
  const std::filesystem::path folder = co_await std::move(downloading);
  korvello::Task<CtcModels> loading = CtcModels::load(folder, CtcModelVariant::ctc110m);
  CtcModels models = co_await std::move(loading);
  korvello::Task<std::shared_ptr<const CtcTokenizer>> tokenizing =
      CtcTokenizer::load(CtcTokenizer::defaultModelDirectory());
  std::shared_ptr<const CtcTokenizer> tokenizer = co_await std::move(tokenizing);
  auto spotter = std::make_shared<const CtcKeywordSpotter>(std::move(models), 1024);
  co_return CanaryKeywordBooster{std::move(spotter), std::move(tokenizer), minScore, minSimilarity, 0.97f,
                                 insertOnMiss, insertScoreFloor};
}

korvello::Task<CanaryKeywordBooster::Result> CanaryKeywordBooster::boost(std::string transcript,
                                                                         std::vector<float> audioSamples,
                                                                         CustomVocabularyContext vocabulary) const {
  // Read before the samples are moved into the spotter. The floor keeps the division below defined
  // for empty audio.
  const double duration = std::max(static_cast<double>(audioSamples.size()) / 16000.0, 0.001);
  for (CustomVocabularyTerm& term : vocabulary.terms) {
    // Ids supplied by the caller are kept; a missing or empty list is filled from the tokenizer.
    if (term.ctcTokenIds && !term.ctcTokenIds->empty()) continue;
    term = CustomVocabularyTerm(term.text, term.weight, term.aliases, term.tokenIds, tokenizer->encode(term.text),
                                term.minSimilarity);
  }
  korvello::Task<CtcSpotKeywordsResult> spotting =
      spotter->spotKeywordsWithLogProbs(std::move(audioSamples), std::move(vocabulary), minScore);
  const CtcSpotKeywordsResult spotted = co_await std::move(spotting);

  // Entries in the order of their first detection; that order settles ties below.
  std::vector<BoosterEntry> entries;
  std::map<std::string, std::size_t> entryOfKey;
  for (const CtcKeywordDetection& detection : spotted.detections) {
    if (!(detection.score >= minScore)) continue;  // NaN is skipped too
    // The map stores an index into `entries`, which stays valid when the vector grows. The new
    // index is used only if the key was not there yet.
    const auto [found, inserted] = entryOfKey.try_emplace(detection.term.textLowercased, entries.size());
    if (inserted) {
      entries.push_back({detection.term, detection.score, detection.startTime});
    } else if (detection.score > entries[found->second].score) {
      // The whole entry is replaced, so the spelling and time of the better detection win too. An
      // equal score keeps the earlier one.
      entries[found->second] = {detection.term, detection.score, detection.startTime};
    }
  }
  Result result;
  for (const BoosterEntry& entry : entries) result.detected.push_back(entry.term.text);
  std::sort(result.detected.begin(), result.detected.end());
  // Returns before the text is split, so its spacing survives untouched.
  if (entries.empty()) {
    result.text = std::move(transcript);
    co_return result;
  }
  // More words go first: once "New York City" is written, "York" is found present and not written
  // again. The stable sort leaves full ties in detection order.
  std::stable_sort(entries.begin(), entries.end(), [](const BoosterEntry& a, const BoosterEntry& b) {
    const std::size_t wordsA = boosterWords(a.term.text).size();
    const std::size_t wordsB = boosterWords(b.term.text).size();
    if (wordsA != wordsB) return wordsA > wordsB;
    return a.score > b.score;
  });

  std::vector<std::string> words = boosterWords(transcript);
  for (const BoosterEntry& entry : entries) {
    if (boosterTermPresent(words, entry.term)) continue;
    const std::vector<std::string> termWords = boosterWords(entry.term.text);
    const std::size_t n = std::max<std::size_t>(termWords.size(), 1);
    if (words.size() >= n) {
      float best = 0.0f;
      std::optional<std::size_t> position;
      for (std::size_t i = 0; i + n <= words.size(); ++i) {
        const std::string window =
            boosterWithoutPunctuation(korvello::text::lowercasedUtf8(boosterJoined(words, i, n)));
        const float s = normalizedSimilarity(window, entry.term.textLowercased);
        // Strictly greater, so the leftmost of equally similar windows wins and a similarity of 0
        // never sets a position.
        if (s > best) {
          best = s;
          position = i;
        }
      }
      // A window at or above the ceiling is left alone, and the term falls through to insertion if
      // that is allowed.
      if (position && best >= minSimilarity && best < maxSimilarity) {
        const auto at = words.begin() + static_cast<std::ptrdiff_t>(*position);
        words.erase(at, at + static_cast<std::ptrdiff_t>(n));
        // The position is counted from begin() again because erase() invalidated `at`.
        words.insert(words.begin() + static_cast<std::ptrdiff_t>(*position), termWords.begin(), termWords.end());
        result.applied.push_back(entry.term.text);
        continue;
      }
    }
    if (!insertOnMiss) continue;
    if (entry.score >= insertScoreFloor && !words.empty()) {
      double r = entry.startTime / duration;
      // clamp would pass NaN through, and converting NaN to an integer is undefined.
      if (std::isnan(r)) r = 0.0;
      r = std::clamp(r, 0.0, 1.0);
      const auto count = static_cast<double>(words.size());
      // With 10 words and a start at 2 s of 8 s, 0.25 × 10 = 2.5 rounds away from zero to 3, so
      // the term goes before the fourth word. A ratio of 1 appends.
      const auto p = std::min(static_cast<std::size_t>(std::round(r * count)), words.size());
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(p), termWords.begin(), termWords.end());
      result.applied.push_back(entry.term.text);
    }
  }
  result.text = boosterJoined(words, 0, words.size());
  co_return result;
}

}  // namespace sondrel
