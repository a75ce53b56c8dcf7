// The Hindi number reader the other Hindi steps share: the number words 0
// to 99, the scale words and the fraction prefixes, the reader of a list of
// them, the writer of Devanagari digits, and the cardinal step of the Hindi
// chain. Words compare byte for byte, nukta letters decomposed (the chain
// decomposes them before the first step). Values are signed 64-bit with
// every product and sum checked: a reading that leaves the range is no
// number. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskeline::itn::hi::cardinal {

using Words = std::span<const std::string_view>;

// The 124 spellings of the values 0 to 99.
extern const std::array<std::pair<std::string_view, std::int64_t>, 124> NUMBER_WORDS;
// In the reader's search order.
inline constexpr std::array<std::pair<std::string_view, std::int64_t>, 6> SCALES = {{
    {"अरब", 1000000000},
    {"करोड़", 10000000},
    {"लाख", 100000},
    {"हज़ार", 1000},
    {"हजार", 1000},
    {"सौ", 100},
}};
inline constexpr std::array<std::string_view, 7> FRACTION_PREFIXES = {"सवा",  "साढ़े", "डेढ़", "ढाई",
                                                                      "पौने", "पौना",  "पौन"};

// The most number words one reading takes: the cardinal step's window. A
// longer run of number-ish words is no number where it starts.
inline constexpr std::size_t MAX_NUMBER_RUN = 15;

std::optional<std::int64_t> word_to_value(std::string_view word);
std::optional<std::int64_t> scale_value(std::string_view word);
bool is_hi_number_word(std::string_view word);
bool is_fraction_prefix(std::string_view word);
// A number word, a scale word or a fraction prefix.
bool is_number_ish(std::string_view word);
// The end of the run of number-ish words from `from`, or nothing when the
// run is longer than `MAX_NUMBER_RUN`.
std::optional<std::size_t> number_ish_run_end(Words words, std::size_t from);

// The smallest scale value among the words; 1 without a scale word.
std::int64_t find_lowest_scale(Words words);
// The value of bare number words, with an optional fraction prefix first
// ("सवा दो सौ" is 225; without a scale word the fraction is lost: "साढ़े
// तीन" is 3); nothing for anything else or more than `MAX_NUMBER_RUN` words.
std::optional<std::int64_t> words_to_number(Words words);
// The same value counted in quarters, the fraction kept: "साढ़े तीन" is 14,
// "ढाई सौ" 1000. A list not led by a prefix reads as `words_to_number`, a
// lone prefix as nothing.
std::optional<std::int64_t> words_to_quarters(Words words);

// Devanagari digits, "-" before a negative value; no grouping.
std::string to_devanagari(std::int64_t value);
// Every ASCII digit replaced by its Devanagari digit.
std::string to_devanagari_str(std::string_view text);
// The digit 0 to 9 as its Devanagari character.
std::string to_devanagari_digit(int digit);
void digits_to_devanagari(std::span<const int> digits, std::string& text);
// A count of quarters in Devanagari digits: whole values plain, the others
// ending in .२५, .५ or .७५, or with two decimals when `two_decimals`
// (.२५, .५०, .७५).
std::string quarters_to_devanagari(std::int64_t quarters, bool two_decimals);

// The word without one trailing ASCII . , ! ? : or ;, and that mark.
std::pair<std::string_view, std::string_view> split_trailing_punct(std::string_view word);

// The text's words, split at white space.
std::vector<std::string_view> split_words(std::string_view text);

// The text with every spoken number phrase written in Devanagari digits.
std::string process(std::string_view text);

}  // namespace oskeline::itn::hi::cardinal
