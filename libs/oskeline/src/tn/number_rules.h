// The procedures that the cardinal, decimal and telephone rules of German,
// Spanish, French, Hindi, Japanese and Chinese share: each language hands
// its own words and marks in a record. Pure functions; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace oskeline::tn::number_rules {

using NumberWords = std::string (*)(std::int64_t value);
using DigitReading = std::string (*)(std::string_view digits);

struct CardinalLanguage {
  // The characters that may separate groups of thousands (UTF-8 text).
  std::u32string_view separators;
  std::string_view minus;  // with its trailing space
  NumberWords words;
  bool indian_grouping = false;  // "1,00,000" is grouped as well
};

// An optional "-", then digits grouped in thousands by one of the
// separators; a value beyond the signed 64-bit range gives nothing.
RuleResult read_cardinal(std::string_view text, const CardinalLanguage& language);

enum class DecimalSeparator {
  comma_only,
  point_only,
  point_else_comma,  // "." when the text holds one, else ","
};

struct DecimalLanguage {
  DecimalSeparator separator;
  std::string_view positive;  // "{} komma {}": number words, then the fraction's digits
  std::string_view negative;
  std::span<const std::string_view> scale_words;  // in the order they are tried
  NumberWords words;
  DigitReading digits;
  // A number whose chosen separator is this mark and that passes the
  // thousands-mark test is an integer, left to the cardinal rule.
  char thousands_mark = '\0';
  char other_mark = '\0';
  bool indian_grouping = false;
};

// An optional "-", an integer part (may be empty), the separator, at least
// one fraction digit, then optionally one of the scale words.
RuleResult read_decimal(std::string_view text, const DecimalLanguage& language);

// The maximal runs of ASCII digits, in order: a run ends at a separator
// (space, "(", ")", "-", "."); any other character is skipped without ending
// it. No empty runs.
std::vector<std::string> split_digit_groups(std::string_view text);

struct TelephoneLanguage {
  std::string_view plus;  // with its trailing space
  DigitReading digits;    // the language's digit reading
  // The language's thousands marks among the separators: a number they
  // group in thousands ("3.645.000", "2 165 423") is a cardinal.
  std::u32string_view thousands_marks = U"";
};

// At least seven ASCII digits, only digits, separators and "+", and at least
// one separator, and not grouped in thousands by one of the language's
// thousands marks: the digit groups read digit by digit, joined by ", ", a
// leading "+" spoken before the first group.
RuleResult read_telephone(std::string_view text, const TelephoneLanguage& language);

}  // namespace oskeline::tn::number_rules
