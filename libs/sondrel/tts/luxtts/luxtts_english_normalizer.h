// Rewrites English text into a form the LuxTTS pronunciation rules can
// speak: typographic punctuation to ASCII, a fixed list of abbreviations
// spelled out, and every run of digits as English words (pounds, dollars,
// fractions, decimals, percentages, ordinals, year-like numbers).
//
//   LuxTtsEnglishNormalizer::normalize("Dr. Lee paid $12.50");
//   // "doctor. Lee paid  twelve  dollars,  fifty  cents "
//
// Inserted words carry their own blanks; nothing is trimmed. Pure functions
// over patterns compiled once. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sondrel::LuxTtsEnglishNormalizer {

// Never fails.
std::string normalize(std::string_view text);

std::string cardinalWords(std::int64_t n);
// With a blank on each side; 1001 to 2999 read as years.
std::string numberOrYearWords(std::int64_t n);
std::string ordinalWords(std::string_view cardinal);
// The ordinal of the text's leading digits; the text unchanged when they do not read.
std::string ordinalFromDigits(std::string_view text);
// With a blank on each side.
std::string fractionWords(std::int64_t numerator, std::int64_t denominator);
// Words and digits with a blank on each side; step 8 of `normalize` speaks the digits.
std::string dollarWords(std::string_view amount);

}  // namespace sondrel::LuxTtsEnglishNormalizer
