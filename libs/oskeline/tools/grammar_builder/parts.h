// Pieces the class grammars are made of, as values that draw themselves
// between two states of a sketch: texts read or written, fields of a token,
// sequences, choices, and the small numbers of dates and times.
#pragma once

#include "libs/oskeline/tools/grammar_builder/scaffold.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskeline::grammar_builder {

// Reads `in`, writes `out`.
Part text(std::string in, std::string out = "");
// Writes `out`, reads nothing.
Part emit(std::string out);
Part sequence(std::vector<Part> parts);
Part choice(std::vector<Part> parts);
Part optional(Part part);
// `in` in any mix of ASCII case, writing `out`.
Part caseless(std::string in, std::string out = "");
Part spaces(std::string out = "");        // one or more characters of white space
Part optionalSpaces();                    // zero or more
Part spacesOrMarks(int mark);             // one or more of white space and `mark`, writing nothing
Part withWeight(float weight, Part part);  // the weight on an empty arc before it
// `part` drawn once per sketch under `key` and entered by every use: large
// parts (the number words) are shared by the classes that read numbers.
// Users go on after it along the texts they read next, so two users must
// never read the same text after it and write different words for it.
Part shared(std::string key, Part part);

// --- Tokens, classify side ------------------------------------------------------

// The whole token: its class, its fields (written by `body`), preserve_order.
// Its mark-up is written at the token's first read (see Sketch::writeAtFirstRead).
Part token(std::string className, Part body);
// A token without preserve_order: the driver tries every order of its fields.
Part unorderedToken(std::string className, Part body);
Part field(std::string name, Part value);
Part fixedField(std::string name, std::string value);

// --- Tokens, verbalize side --------------------------------------------------------

Part candidate(std::string className, Part body);
Part unorderedCandidate(std::string className, Part body);
Part readField(std::string name, Part value);
// A field of one fixed value, read, writing `out`.
Part readFixedField(std::string name, std::string value, std::string out);

// --- Values -----------------------------------------------------------------

// low to high written with any number of zeros in front; writes the value.
Part writtenValue(std::int64_t low, std::int64_t high);
// Canonical digits of low to high read, the text of each written.
Part spokenValue(std::int64_t low, std::int64_t high, const std::function<std::optional<std::string>(std::int64_t)>& text);
// Exactly `width` digits read, their value written.
Part fixedDigitsValue(int width);
// "1990s": four digits, the first no zero and the last a zero, and "s";
// writes the digits.
Part fullDecade();
// A run of ASCII digits (a zero alone or zeros in front allowed) whose value
// lies in 1 to 10^most - 1, written canonically.
Part positiveInteger(int most);
// ASCII digits read one by one, their names written joined by spaces.
Part spelledDigits(const std::array<std::string_view, 10>& names);

// The parts of a rule's template "{} komma {}": the texts around its holes.
std::vector<std::string> templateTexts(std::string_view pattern);

}  // namespace oskeline::grammar_builder
