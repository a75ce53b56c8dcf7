// Whether a text leaves a writing system: true as soon as one Unicode scalar
// lies outside the system's ranges (ASCII punctuation and digits included in
// each); false for text wholly inside and for empty text. Invalid UTF-8
// counts as U+FFFD. Pure functions.
#pragma once

#include <string_view>

namespace sondrel {

bool containsNonLatinCharacter(std::string_view text);
bool containsNonCyrillicCharacter(std::string_view text);
bool containsNonGreekCharacter(std::string_view text);

}  // namespace sondrel
