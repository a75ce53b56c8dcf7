// The measure procedure that German, Spanish, French, Hindi, Japanese and
// Chinese share: a number, then a unit of the language's table ("5 km",
// "-2,5 °C"). Each language hands its words, marks and count-of-one rule in
// a record. Pure functions; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/units.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace oskeline::tn::measure_rules {

enum class MeasureSeparator {
  comma_else_point,  // "," when the number holds one, else "."
  point_only,
};

struct MeasureLanguage {
  MeasureSeparator separator;
  std::string_view decimal;           // "{} komma {}": number words, fraction digits
  std::string_view negative_decimal;  // "minus {} komma {}"
  std::string_view negative_integer;  // "minus {}"
  std::string (*words)(std::int64_t value);
  std::string (*digits)(std::string_view text);
  // The reading of an integer count turned into the language's form for
  // it (German "ein" for one, the Spanish short "un"); none: unchanged.
  std::string (*count_form)(std::string reading, std::int64_t value, bool negative) = nullptr;
  // A number whose marks are all this mark and group thousands is whole.
  char thousands_mark = '\0';
  char other_mark = '\0';
  bool indian_grouping = false;
  // A one-letter unit may follow a digit ("500g", "5m") as a longer one
  // does ("5km"); English leaves "5m" to a count of millions.
  bool letter_unit_after_digit = false;
};

struct MeasureNumber {
  std::string words;
  bool count_of_one = false;  // the singular unit follows
};

// The reading of the text before the unit, or nothing when it is no number
// of the language.
std::optional<MeasureNumber> read_measure_number(std::string_view number, const MeasureLanguage& language);

inline std::string_view measure_unit_words(const UnitInfo& unit, bool count_of_one) {
  return count_of_one ? unit.singular : unit.plural;
}
inline std::string_view measure_unit_words(const SpokenUnit& unit, bool) { return unit.spoken; }

// The reading of the whole text: the candidates of `entries` (a range of
// (key, unit) pairs in any order) tried longest key first.
template <typename Entries>
RuleResult read_measure(std::string_view text, const Entries& entries, const MeasureLanguage& language) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  for (const auto& candidate : match_units(trimmed, entries, language.letter_unit_after_digit)) {
    if (auto number = read_measure_number(candidate.number, language)) {
      return number->words + " " + std::string(measure_unit_words(candidate.entry, number->count_of_one));
    }
  }
  return std::nullopt;
}

}  // namespace oskeline::tn::measure_rules
