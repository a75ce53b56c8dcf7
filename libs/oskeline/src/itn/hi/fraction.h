// Hindi spoken fractions (आधा, तीन चौथाई, तीन बटा चार, दो सही तीन बटा चार,
// साढ़े तीन) written with Devanagari digits inside a text. Pure; any thread.
#pragma once

#include "libs/oskeline/src/itn/hi/cardinal.h"

namespace oskeline::itn::hi::fraction {

// The text with every one of its spoken fractions written as n/d or w n/d.
std::string process(std::string_view text);

// Numerator words, "बटा" and denominator words from `start`: the written
// fraction and the number of words it covers.
std::optional<std::pair<std::string, std::size_t>> read_hi_fraction(cardinal::Words words, std::size_t start);

// True when a scale word comes before the first word that is not
// number-ish, within one number's reach of `position`.
bool has_scale_ahead(cardinal::Words words, std::size_t position);

// बजे, बजकर, बजके, घंटा, घंटे.
bool is_time_word(std::string_view word);

}  // namespace oskeline::itn::hi::fraction
