// The classes of the common shapes that the written-to-spoken rules of
// several languages read alike: fractions, ranges, Roman numerals and
// versions ("2.4.1"), and the pieces of text the classes copy (names, words
// after a number). Each class reads what its rule reads and speaks it with
// the rule's own answers, checked against the rule for every value it
// enumerates.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/tools/grammar_builder/classes.h"
#include "libs/oskeline/tools/grammar_builder/parts.h"

#include <cstddef>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskeline::grammar_builder {

// The number words of a language, drawn once per sketch and shared with
// the other classes that read numbers.
Part languageWords(Language language, Words variant = Words::plain);

// --- Copied text -----------------------------------------------------------

// The prefixes of `words` that end every `step` bytes (3 for the
// characters of a script written in three bytes each), the words among them.
std::set<std::string> prefixesOf(const std::vector<std::string>& words, std::size_t step = 1);
// A field's value copied on the verbalize side (every byte but '"').
Part copiedValue();
// A capitalized name as the rules take one before a regnal number or a
// postcode's digits: a capital (ASCII or Latin-1), then small letters (ASCII
// or accented), two letters at least; none of `excluded`. Copied.
Part capitalizedName(std::span<const std::string_view> excluded = {});
// A word that begins with a small ASCII letter and runs to the end of its
// piece, no edge mark in it, copied.
Part smallWord();
// A piece of text that begins with one of `firsts` (ASCII bytes) and runs to
// the end of its piece, copied.
Part pieceFrom(const std::set<int>& firsts);
// A word as `smallWord` reads it, none of `excluded`.
Part smallWordExcept(std::span<const std::string_view> excluded);
// `word` read in any mix of ASCII case, copied as written.
Part caselessCopy(std::string_view word);
// "den", "Den", "am", "Am": the German words an ordinal agrees with, in
// small and capital first letter, copied.
Part germanArticleRead(std::span<const std::string_view> words);

// --- Classes ----------------------------------------------------------------

// "3/4", "1 / 2", "2 1/2" and, in Spanish, "1/2 litro".
ClassGrammar fractionClass(Language language, int order);

// "Karl V.", "Carlos III", "Louis XIV", "Teil II", "siglo XVIII", "XXe":
// German, Spanish and French.
ClassGrammar romanClass(Language language, int order);

// The parts a range is made of, each writing its own token: a number of one
// to four digits (a year's date token where the language says years so),
// a clock time, a number of one to four digits and a unit, and the ordinal
// of a number after the language's ordinal mark ("第45").
struct RangeSides {
  std::function<Part(int digits)> number;  // exactly `digits` digits, 1 to 4, no zero in front but "0" alone
  Part time;
  Part measure;
  Part ordinal = {};  // none: the language writes no ordinal mark
  Part money = {};    // an amount with its currency after it; none: no such range
  // "€5-10": the sign, read with the second amount (an amount without its sign).
  std::vector<std::pair<Part, Part>> signFirst = {};
};

// "6-12", "45–67", "45〜67", "10:00〜20:00", "5-10 km", "5-10 €", "第45-67".
ClassGrammar rangeClass(Language language, const RangeSides& sides, int order);

// "2.4.1": three or more groups of one to three digits, not grouped in
// thousands, a token of its own; `point` the word between the groups.
Part versionForm();
// The groups of a version its letter or word names ("v2.4", "Version
// 1.2"): two or more groups of one to three digits, in thousands or not.
Part namedVersionGroups();
// "v2.4.1": the letter (field "lead") before namedVersionGroups, and its
// reading `lead` before the groups' words.
Part letteredVersionForm();
Part letteredVersionLead(const std::string& lead);
Part versionSpoken(Language language, const std::array<std::string_view, 10>& digitNames, std::string_view point);

}  // namespace oskeline::grammar_builder
