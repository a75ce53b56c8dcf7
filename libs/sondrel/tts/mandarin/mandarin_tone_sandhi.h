// Rewriters of a syllable list applied in place just before symbol encoding:
// the erhua merge of a suffix "er" into the syllable before it, the tone
// sandhi of 不 and 一 and of runs of third tones, and a word- and
// part-of-speech-aware sandhi for callers that have a tagged segmentation.
//
//   std::vector<Syllable> group = {{"ni", 3}, {"hao", 3}};
//   MandarinErhua::merge(group);
//   MandarinToneSandhi::apply(group);   // ni 2, hao 3
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "libs/sondrel/tts/mandarin/mandarin_pinyin.h"

namespace sondrel {

namespace MandarinErhua {
// An "er" of tone 2 or 5 (the readings of the suffix 儿) after a syllable
// that is neither empty nor "er" marks that syllable and is removed; an "er"
// of tone 3 or 4 (二, 耳, 尔) is a syllable of its own.
void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
}  // namespace MandarinErhua

namespace MandarinToneSandhi {
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
}  // namespace MandarinToneSandhi

namespace MandarinToneSandhiPOS {
// `words`: half-open ranges of syllable indices, one per word; `tags`: one
// part-of-speech tag per word. As many tags as words and ranges inside the
// list are asserted in debug builds; in release, indices outside the list are
// ignored and a missing tag reads "".
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
           const std::vector<std::pair<std::int64_t, std::int64_t>>& words, const std::vector<std::string>& tags);
}  // namespace MandarinToneSandhiPOS

}  // namespace sondrel
