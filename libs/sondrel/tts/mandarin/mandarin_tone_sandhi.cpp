/*
 * Rewrites tones and erhua marks in a syllable list, in place. The erhua pass removes syllables,
 * so it has to run before word ranges are computed, because those ranges index the list as it
 * stands. The plain and the tagged sandhi share the helpers for 一 and for third-tone runs. Both
 * settle bu and yi in one left-to-right pass and then rewrite third tones, the tagged one first
 * inside words and then across their borders.
 */
#include "libs/sondrel/tts/mandarin/mandarin_tone_sandhi.h"

#include <algorithm>
#include <cassert>
#include <optional>

namespace sondrel {

namespace {

using MandarinSyllables = std::vector<MandarinPinyinNormalizer::Syllable>;

// Every maximal run of two or more third tones in [from, to) keeps only its
// last syllable at tone 3.
void sandhiThirdToneRuns(MandarinSyllables& syllables, std::size_t from, std::size_t to) {
  std::size_t i = from;
  while (i < to) {
    if (syllables[i].tone != 3) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < to && syllables[end].tone == 3) ++end;
    // A run of one leaves this loop idle; tones 3 3 3 become 2 2 3.
    for (std::size_t k = i; k + 1 < end; ++k) syllables[k].tone = 2;
    i = end;
  }
}

// 一 before tones 1-3 reads 4, before 4 reads 2, before 5 stays.
void sandhiYi(MandarinPinyinNormalizer::Syllable& yi, std::int64_t nextTone) {
  if (nextTone >= 1 && nextTone <= 3) yi.tone = 4;
  else if (nextTone == 4) yi.tone = 2;
}

}  // namespace

namespace MandarinErhua {

// Walks from the back, so an erase shifts only syllables already visited. In "hua er er" the last
// "er" follows another "er" and stays, while the middle one merges into "hua".
void merge(MandarinSyllables& syllables) {
  if (syllables.size() < 2) return;
  std::size_t i = syllables.size() - 1;
  while (i >= 1) {
    const auto& current = syllables[i];
    const auto& previous = syllables[i - 1];
    const bool suffix = current.base == "er" && (current.tone == 2 || current.tone == 5);
    if (suffix && !previous.base.empty() && previous.base != "er") {
      syllables[i - 1].erhua = true;
      syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(i));
      // The index is unsigned, so subtracting 2 from 1 would wrap. The step of two passes over the
      // syllable just marked, which is not "er" and so cannot be a suffix itself.
      if (i < 2) break;
      i -= 2;
    } else {
      --i;
    }
  }
}

}  // namespace MandarinErhua

namespace MandarinToneSandhi {

void apply(MandarinSyllables& syllables) {
  if (syllables.size() < 2) return;
  // Each decision reads the next syllable before that one is rewritten: in yi 1, bu 4, yao 4, yi
  // sees tone 4 and becomes 2, then bu becomes 2 as well.
  for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
    auto& previous = syllables[j];
    const auto& next = syllables[j + 1];
    if (previous.base == "bu" && previous.tone == 4 && next.tone == 4) {
      previous.tone = 2;
    } else if (previous.base == "yi" && previous.tone == 1) {
      sandhiYi(previous, next.tone);
    }
  }
  sandhiThirdToneRuns(syllables, 0, syllables.size());
}

}  // namespace MandarinToneSandhi

namespace MandarinToneSandhiPOS {

void apply(MandarinSyllables& syllables, const std::vector<std::pair<std::int64_t, std::int64_t>>& words,
           const std::vector<std::string>& tags) {
  assert(tags.size() == words.size() && "one tag per word");
  const auto count = static_cast<std::int64_t>(syllables.size());
#ifndef NDEBUG
  for (const auto& [from, to] : words) assert(0 <= from && from <= to && to <= count && "word inside the list");
#endif
  if (count < 2) return;
  auto clamped = [count](std::int64_t index) { return std::clamp<std::int64_t>(index, 0, count); };
  // Stays empty for syllables outside the words; where ranges overlap, the later word wins.
  std::vector<std::optional<std::size_t>> wordOf(syllables.size());
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::int64_t k = clamped(words[w].first); k < clamped(words[w].second); ++k) {
      wordOf[static_cast<std::size_t>(k)] = w;
    }
  }
  auto wordLength = [&](std::size_t w) { return clamped(words[w].second) - clamped(words[w].first); };
  auto tagOf = [&](std::size_t w) -> std::string_view { return w < tags.size() ? tags[w] : std::string_view(); };
  for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
    auto& current = syllables[j];
    const auto& next = syllables[j + 1];
    if (current.base == "bu" && current.tone == 4 && next.tone == 4) {
      // Between two syllables of equal base, as in "yao bu yao", bu keeps tone 4. Only the bases
      // are compared, not the tones.
      const bool aBuA = j > 0 && syllables[j - 1].base == next.base;
      if (!aBuA) current.tone = 2;
    } else if (current.base == "yi" && current.tone == 1) {
      const auto word = wordOf[j];
      // A one-syllable word tagged "m" keeps yi at tone 1.
      const bool numeral = word && wordLength(*word) == 1 && tagOf(*word) == "m";
      if (!numeral) sandhiYi(current, next.tone);
    }
  }
  for (const auto& [from, to] : words) {
    sandhiThirdToneRuns(syllables, static_cast<std::size_t>(clamped(from)),
                        static_cast<std::size_t>(std::max(clamped(from), clamped(to))));
  }
  // Runs on the tones left by the pass inside words: [3 3][3] is 2 3 | 3 by now and ends as 2 2 3,
  // while [3][3 3] is 3 | 2 3 and stays so.
  for (std::size_t w = 0; w + 1 < words.size(); ++w) {
    const std::int64_t firstEnd = clamped(words[w].second);
    const std::int64_t secondStart = clamped(words[w + 1].first);
    // Without this check an empty word could index before the first syllable or past the last.
    if (wordLength(w) <= 0 || wordLength(w + 1) <= 0) continue;
    auto& last = syllables[static_cast<std::size_t>(firstEnd - 1)];
    if (last.tone == 3 && syllables[static_cast<std::size_t>(secondStart)].tone == 3) last.tone = 2;
  }
}

}  // namespace MandarinToneSandhiPOS

}  // namespace sondrel
