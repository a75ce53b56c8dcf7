// The languages the multilingual recognizer can be steered to, each with its
// writing system, and the choice of the best candidate token written in a
// given system. Pure functions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/sondrel/runtime/token_vocabulary.h"

namespace sondrel {

enum class Script { latin, cyrillic, greek };

enum class Language {
  english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish, finnish, hungarian,
  estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian, croatian, bosnian,
  russian, ukrainian, belarusian, bulgarian, serbian,
  greek,
};

inline constexpr std::size_t kLanguageCount = 28;

const std::array<Language, kLanguageCount>& allLanguages();
// The two-letter code ("en", ..., "el").
std::string_view rawValue(Language language);
// Exactly one of the 28 codes, case-sensitive.
std::optional<Language> languageFromRawValue(std::string_view code);
Script script(Language language);

// Among the first min(candidates, scores) positions, the highest-scoring
// candidate whose vocabulary text, without word marks, is empty or wholly in
// the script (earlier position wins a tie), with its softmax probability over
// all those positions; none when no candidate is eligible.
std::optional<std::pair<std::int64_t, float>> bestTokenMatchingScript(const std::vector<std::int64_t>& candidates,
                                                                      const std::vector<float>& scores,
                                                                      const TokenVocabulary& vocabulary, Script script);

// Whether a text leaves a writing system: true as soon as one Unicode scalar
// lies outside the system's ranges (ASCII punctuation and digits included in
// each); false for text wholly inside and for empty text. Invalid UTF-8
// counts as U+FFFD.
bool containsNonLatinCharacter(std::string_view text);
bool containsNonCyrillicCharacter(std::string_view text);
bool containsNonGreekCharacter(std::string_view text);

// Whether the text leaves the script's character set (the three tests above).
bool leavesScript(std::string_view text, Script script);
// The text with every word mark (U+2581) removed.
std::string withoutWordMarks(std::string_view text);

}  // namespace sondrel
