// The numbers of the grammars. The classify grammars read a written
// integer as the rules read it (plain or grouped digits, leading zeros) and
// write its canonical digits: "0", or a digit other than 0 and up to 17
// more. The verbalize grammars read canonical digits and write the
// language's number words, made of the words the rules' own
// `number_to_words` gives for the values of each group.
#pragma once

#include "libs/oskeline/tools/grammar_builder/sketch.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace oskeline::grammar_builder {

enum class Language { en, de, es, fr, hi, ja, zh };

// The most digits of a canonical number: every value below 10^18.
inline constexpr int kMaxDigits = 18;

const std::set<int>& digitBytes();
const std::set<int>& nonZeroDigitBytes();

struct IntegerShape {
  // One character each (UTF-8); one number uses one of them throughout.
  std::vector<std::string> separators;
  bool indian = false;
  // A plain run with a zero in front ("0815") is none: its digits are a
  // code's.
  bool unpadded = false;
};

// A written integer as the cardinal rules read it: a run of ASCII digits, or
// groups of thousands (Indian groups with `indian`) between one separator;
// writes its canonical digits.
void writtenInteger(Sketch& g, State from, State to, const IntegerShape& shape);
// Groups of thousands between `separator` only (one separator at least).
void groupedOnlyInteger(Sketch& g, State from, State to, const std::string& separator);
// A run of ASCII digits only (one at least), written canonically.
void plainInteger(Sketch& g, State from, State to);
// ASCII digits copied one by one (one at least, at most `most`).
void copiedDigits(Sketch& g, State from, State to, int most = 64);
// A digit other than 0 read from any of `entries`, then up to `most` - 1
// digits more, copied.
void unpaddedDigits(Sketch& g, std::initializer_list<State> entries, State to, int most);

// How the last group of a number is spoken: as the number itself, as the
// last words of an ordinal, or with the Spanish shortening of "uno".
// English amounts of money also join a last group below a hundred with
// "and" ("one thousand and five dollars").
// German ordinals after an article take "-en" ("den dritten"): `ordinal_en`.
// A Chinese count before a measure word says a leading two "liang": `counting`.
// A Spanish count before a feminine noun ends in "una": `feminine`.
enum class Words { plain, english_and, english_amount, ordinal, apocope, ordinal_en, ordinal_er, ordinal_es, counting, feminine };

// Canonical digits read, their words written.
void numberWords(Sketch& g, State from, State to, Language language, Words words = Words::plain);
// Japanese number words whose last group of four digits (1 to 9999) is
// spoken as `words` says it: a count before a counter ("104人" ends in "yo").
void japaneseCountWords(Sketch& g, State from, State to, const std::function<std::string(std::int64_t)>& words);

// Paths for the values low to high, written with exactly `width` digits
// (zeros in front), each writing text(value); values without a text get
// none.
void valuePaths(Sketch& g, State from, State to, int width, std::int64_t low, std::int64_t high,
                const std::function<std::optional<std::string>(std::int64_t)>& text);
// The same for values written canonically (no zero in front, "0" alone).
void canonicalValuePaths(Sketch& g, State from, State to, std::int64_t low, std::int64_t high,
                         const std::function<std::optional<std::string>(std::int64_t)>& text);

}  // namespace oskeline::grammar_builder
