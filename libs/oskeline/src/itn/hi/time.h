// Hindi spoken clock times and durations (तीन बजकर पंद्रह मिनट, साढ़े चार
// बजे, पाँच मिनट दस सेकंड) written with Devanagari digits and ":" inside a
// text. Pure; any thread.
#pragma once

#include "libs/oskeline/src/itn/hi/cardinal.h"

namespace oskeline::itn::hi::time {

// The 29 words that keep a bare pair of numbers from being read as a time.
inline constexpr std::array<std::string_view, 29> MEASURE_WORDS = {
    "घन",      "इंच",      "फुट",      "मीटर",      "लीटर",      "पिंट",        "गैलन",       "एकड़",
    "वर्ष",     "वर्ग",      "घंटे",      "ग्राम",      "महीने",     "महीना",       "दर्जन",       "दशमलव",
    "किग्रा",   "ऐंपीयर",   "कैल्विन",  "मीट्रिक",   "किलोमीटर", "मिलीमीटर",   "हेक्टेयर",   "सेल्सियस",
    "माइक्रॉन", "मिलिग्राम", "डेसिग्राम", "वर्गसेंटीमीटर", "क्यूबिकमिलीमीटर"};

// The text with every one of its spoken times written with ":".
std::string process(std::string_view text);

bool is_minute_word(std::string_view word);
bool is_second_word(std::string_view word);
bool is_measure_word(std::string_view word);

// Number-ish words from `position` ended by a word `unit` accepts: their
// value and the position behind the unit word.
std::optional<std::pair<std::int64_t, std::size_t>> read_number_unit(cardinal::Words words, std::size_t position,
                                                                     bool (*unit)(std::string_view));

// "{h}:{mm}" or "{h}:{mm}:{ss}".
std::string format_time(std::int64_t hours, std::int64_t minutes, std::optional<std::int64_t> seconds);
// At least two Devanagari digits.
std::string two_digit(std::int64_t value);

}  // namespace oskeline::itn::hi::time
