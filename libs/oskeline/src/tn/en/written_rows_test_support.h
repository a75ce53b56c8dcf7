// The worked examples of the English written-to-spoken rules, one table per
// rule module: the written text and the rule's spoken form, or nothing.
// Shared by the rule tests and the threads test.
#pragma once

#include <optional>
#include <string_view>

namespace oskeline::tn::en::written_rows {

struct Row {
  std::string_view input;
  std::optional<std::string_view> result;  // nothing: the rule does not answer
};

inline constexpr Row kCardinalRows[] = {
    {"0", "zero"},
    {"42", "forty two"},
    {"1234", "one thousand two hundred and thirty four"},
    {"1,234", "one thousand two hundred and thirty four"},
    {"12345", "one two three four five"},
    {"12,345", "twelve thousand three hundred and forty five"},
    {"-12345", "minus twelve thousand three hundred and forty five"},
    {"-12,345", "minus twelve thousand three hundred and forty five"},
    {"007", "zero zero seven"},
    {"07", "zero seven"},
    {"-0", "minus zero"},
    {"  101\u3000", "one hundred and one"},
    // Commas separate thousands only: a list or a misplaced comma is no number.
    {"1,2,3", {}},
    {"12,34", {}},
    {"1,234,", {}},
    {",123", {}},
    {"1,,234", {}},
    {"1234,567", {}},
    {"+5", {}},
    {"1.5", {}},
    {"-", {}},
    {",", {}},
    {"5 5", {}},
    {"--5", {}},
    {"\xD9\xA1", {}},  // an Arabic-Indic one
    {"", {}},
};

inline constexpr Row kOrdinalRows[] = {
    {"1st", "first"},
    {"22nd", "twenty second"},
    {"103rd", "one hundred third"},
    {"11th", "eleventh"},
    {"12th", "twelfth"},
    {"13th", "thirteenth"},
    {"111th", "one hundred eleventh"},
    {"1,000th", "one thousandth"},
    {"0th", "zeroth"},
    {"1th", "one th"},
    {"101th", "one zero one th"},
    {"1ST", {}},
    {"1 st", {}},
    {"-1st", {}},
    {"st", {}},
};

inline constexpr Row kDecimalRows[] = {
    {"3.14", "three point one four"},
    {"0.50", "zero point five zero"},
    {".5", "point five"},
    {"-.5", "minus point five"},
    {"-2.05", "minus two point zero five"},
    {"1.5 million", "one point five million"},
    {"1.5million", "one point five million"},
    {"-3 thousand", "minus three thousand"},
    {"2.5 K", "two point five K"},
    {"2.5K", {}},
    {"10", {}},
    {"1.", {}},
    {"1.2.3", {}},
    {"1,000.5", {}},
    {"+1.5", {}},
    {"1.5 Million", {}},
    {"million", {}},
};

inline constexpr Row kFractionRows[] = {
    {"1/2", "one half"},
    {"1 / 2", "one half"},
    {"3/4", "three quarters"},
    {"2/3", "two thirds"},
    {"5/8", "five eighths"},
    {"1/100", "one one hundredth"},
    {"3/1", "three over one"},
    {"1/4th", "one quarter"},
    {"2 1/2", "two and a half"},
    {"2 3/4", "two and three quarters"},
    {"1/0", "one zeroth"},
    {"1/2 cup", {}},
    {"1/2/3", {}},
    {"1.5/2", {}},
    {"1/5\xE2\x82\xAC", {}},
};

}  // namespace oskeline::tn::en::written_rows
