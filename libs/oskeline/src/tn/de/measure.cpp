/*
 * Reads German measurements, a number with a unit, into words and makes the word for one agree
 * with the unit. The shared measure reader first builds the reading from a unit table and the
 * language record; agreeingWithUnit then turns "ein" into "eine" before a feminine unit. parse
 * uses the built-in table and parse_with_units one supplied by the caller, with the same second
 * step. A new feminine unit therefore needs an entry both in the table and in the list of feminine
 * words.
 */
#include "libs/oskeline/src/tn/de/measure.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/measure_rules.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::de::measure {

namespace {

// Drops the "s" of "eins" before a unit: 1 gives "ein", or "minus ein" when negative, and other
// values keep the reading passed in. The unit is not an argument, so the feminine form cannot be
// chosen here.
std::string germanCountForm(std::string reading, std::int64_t value, bool negative) {
  if (value != 1) return reading;
  return negative ? "minus ein" : "ein";
}

constexpr measure_rules::MeasureLanguage kGermanMeasure{measure_rules::MeasureSeparator::comma_else_point,
                                                        "{} komma {}",
                                                        "minus {} komma {}",
                                                        "minus {}",
                                                        number_to_words,
                                                        spell_digits,
                                                        germanCountForm,
                                                        '.',
                                                        ',',
                                                        false,
                                                        true};

// One of a unit whose word is feminine is "eine" ("eine stunde").
RuleResult agreeingWithUnit(RuleResult reading) {
  static constexpr std::string_view kFeminineUnits[] = {"stunde", "minute", "sekunde", "meile",
                                                        "unze",   "tonne",  "milliamperestunde"};
  if (!reading) return reading;
  // The space belongs to the pattern: readings that begin with "eins " or "einundzwanzig " do not
  // match and stay as they are.
  for (const std::string_view one : {std::string_view("ein "), std::string_view("minus ein ")}) {
    if (!reading->starts_with(one)) continue;
    const std::string_view unit = std::string_view(*reading).substr(one.size());
    for (const std::string_view feminine : kFeminineUnits) {
      // Equality is tested first, so when the prefix matches in the second test the unit is longer
      // than the feminine word and the index is valid. The space demands a whole word but still
      // accepts "meile pro stunde".
      if (unit == feminine || (unit.starts_with(feminine) && unit[feminine.size()] == ' ')) {
        // The cut falls before the pattern's final space: "ein stunde" is split into "ein" and "
        // stunde", and the added "e" gives "eine stunde".
        return reading->substr(0, one.size() - 1) + "e" + reading->substr(one.size() - 1);
      }
    }
  }
  return reading;
}

}  // namespace

// Each row gives a written unit its singular and plural words. Spellings that differ only in case,
// such as "l" and "L" or "min" and "Min", have rows of their own. The table is static, so the
// returned reference outlives the call.
const UnitTable& UNITS() {
  // Built once, also when the first calls arrive on several threads at once.
  static const UnitTable units = makeTable<UnitInfo>({
      {"mm", {"millimeter", "millimeter"}},
      {"cm", {"zentimeter", "zentimeter"}},
      {"m", {"meter", "meter"}},
      {"km", {"kilometer", "kilometer"}},
      {"in", {"zoll", "zoll"}},
      {"ft", {"fuss", "fuss"}},
      {"mi", {"meile", "meilen"}},
      {"mg", {"milligramm", "milligramm"}},
      {"g", {"gramm", "gramm"}},
      {"kg", {"kilogramm", "kilogramm"}},
      {"lb", {"pfund", "pfund"}},
      {"oz", {"unze", "unzen"}},
      {"t", {"tonne", "tonnen"}},
      {"ml", {"milliliter", "milliliter"}},
      {"l", {"liter", "liter"}},
      {"L", {"liter", "liter"}},
      {"km/h", {"kilometer pro stunde", "kilometer pro stunde"}},
      {"mph", {"meile pro stunde", "meilen pro stunde"}},
      {"m/s", {"meter pro sekunde", "meter pro sekunde"}},
      {"s", {"sekunde", "sekunden"}},
      {"sec", {"sekunde", "sekunden"}},
      {"min", {"minute", "minuten"}},
      {"h", {"stunde", "stunden"}},
      {"hr", {"stunde", "stunden"}},
      {"\u00B0C", {"grad celsius", "grad celsius"}},
      {"\u00B0F", {"grad fahrenheit", "grad fahrenheit"}},
      {"KB", {"kilobyte", "kilobyte"}},
      {"MB", {"megabyte", "megabyte"}},
      {"GB", {"gigabyte", "gigabyte"}},
      {"TB", {"terabyte", "terabyte"}},
      {"%", {"prozent", "prozent"}},
      {"\u2030", {"promille", "promille"}},
      {"mAh", {"milliamperestunde", "milliamperestunden"}},
      {"Mbit/s", {"megabit pro sekunde", "megabit pro sekunde"}},
      // Areas, volumes and the abbreviations of the hours, minutes and
      // seconds that German writes with a capital.
      {"m\u00B2", {"quadratmeter", "quadratmeter"}},
      {"km\u00B2", {"quadratkilometer", "quadratkilometer"}},
      {"cm\u00B2", {"quadratzentimeter", "quadratzentimeter"}},
      {"m\u00B3", {"kubikmeter", "kubikmeter"}},
      {"Std", {"stunde", "stunden"}},
      {"Min", {"minute", "minuten"}},
      {"Sek", {"sekunde", "sekunden"}},
      {"Hz", {"hertz", "hertz"}},
      {"kHz", {"kilohertz", "kilohertz"}},
      {"MHz", {"megahertz", "megahertz"}},
      {"GHz", {"gigahertz", "gigahertz"}},
  });
  return units;
}

const measure_rules::MeasureLanguage& language() { return kGermanMeasure; }

RuleResult parse(std::string_view text) {
  return agreeingWithUnit(measure_rules::read_measure(text, UNITS(), kGermanMeasure));
}

// The caller's units replace the built-in table instead of adding to it. Agreement looks at the
// spoken words, so one of a caller's feminine unit becomes "eine" only if its word is in
// kFeminineUnits.
RuleResult parse_with_units(std::string_view text, std::span<const std::pair<std::string_view, UnitInfo>> units) {
  return agreeingWithUnit(measure_rules::read_measure(text, units, kGermanMeasure));
}

}  // namespace oskeline::tn::de::measure
