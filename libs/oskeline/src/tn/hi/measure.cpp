/*
 * Reads a quantity with its unit in Hindi by giving the shared measure rules two things: a
 * constant record of number formats and word makers, and a table from written unit to spoken name.
 * parse uses the table built here, while parse_with_units takes the caller's units and keeps the
 * same number settings. The table is the only lasting state; it is built on the first call to
 * UNITS and not changed afterwards.
 */
#include "libs/oskeline/src/tn/hi/measure.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/measure_rules.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::hi::measure {

namespace {

// The initialisers bind by position, so they must stay in the order of MeasureLanguage's fields.
// The two word makers are not interchangeable: for "25" number_to_words gives "pachchees", while
// spell_digits gives "do paanch".
constexpr measure_rules::MeasureLanguage kHindiMeasure{measure_rules::MeasureSeparator::comma_else_point,
                                                       "{} dashmlav {}",
                                                       "rhin {} dashmlav {}",
                                                       "rhin {}",
                                                       number_to_words,
                                                       spell_digits,
                                                       nullptr,
                                                       ',',
                                                       '.',
                                                       true,
                                                       true};

}  // namespace

// Each entry pairs a written unit with two spoken forms, which differ only for "h" and "hr"
// ("ghanta", "ghante"); the others repeat one form so that both places are filled. Litre is listed
// under both "l" and "L".
const UnitTable& UNITS() {
  // Built once, also when the first calls arrive on several threads at once.
  static const UnitTable units = makeTable<UnitInfo>({
      {"mm", {"millimetre", "millimetre"}},
      {"cm", {"centimetre", "centimetre"}},
      {"m", {"metre", "metre"}},
      {"km", {"kilometre", "kilometre"}},
      {"in", {"inch", "inch"}},
      {"ft", {"feet", "feet"}},
      {"mi", {"mile", "mile"}},
      {"mg", {"milligram", "milligram"}},
      {"g", {"gram", "gram"}},
      {"kg", {"kilogram", "kilogram"}},
      {"lb", {"pound", "pound"}},
      {"oz", {"aunce", "aunce"}},
      {"t", {"tan", "tan"}},
      {"ml", {"millilitre", "millilitre"}},
      {"l", {"litre", "litre"}},
      {"L", {"litre", "litre"}},
      {"km/h", {"kilometre prati ghanta", "kilometre prati ghanta"}},
      {"mph", {"mile prati ghanta", "mile prati ghanta"}},
      {"m/s", {"metre prati second", "metre prati second"}},
      {"s", {"second", "second"}},
      {"sec", {"second", "second"}},
      {"min", {"minat", "minat"}},
      {"h", {"ghanta", "ghante"}},
      {"hr", {"ghanta", "ghante"}},
      {"\u00B0C", {"digri selsiyas", "digri selsiyas"}},
      {"\u00B0F", {"digri farenheit", "digri farenheit"}},
      {"KB", {"kilobyte", "kilobyte"}},
      {"MB", {"megabyte", "megabyte"}},
      {"GB", {"gigabyte", "gigabyte"}},
      {"TB", {"terabyte", "terabyte"}},
      {"%", {"pratishat", "pratishat"}},
      {"\u2030", {"prati hazaar", "prati hazaar"}},
      {"m\u00B2", {"varg metre", "varg metre"}},
      // The abbreviations written in Devanagari.
      {"\u0915\u093F\u092E\u0940", {"kilometre", "kilometre"}},
      {"\u0915\u093F\u092E\u0940/\u0918\u0902\u091F\u093E", {"kilometre prati ghanta", "kilometre prati ghanta"}},
      {"\u0915\u093F\u0917\u094D\u0930\u093E", {"kilogram", "kilogram"}},
      {"\u0938\u0947\u092E\u0940", {"centimetre", "centimetre"}},
      {"\u092E\u093F\u092E\u0940", {"millimetre", "millimetre"}},
      {"Hz", {"hertz", "hertz"}},
      {"kHz", {"kilohertz", "kilohertz"}},
      {"MHz", {"megahertz", "megahertz"}},
      {"GHz", {"gigahertz", "gigahertz"}},
      {"mAh", {"milliampere ghanta", "milliampere ghanta"}},
      {"Mbps", {"megabit prati second", "megabit prati second"}},
  });
  // The static lives until the program ends, so callers may hold on to this reference.
  return units;
}

const measure_rules::MeasureLanguage& language() { return kHindiMeasure; }

RuleResult parse(std::string_view text) { return measure_rules::read_measure(text, UNITS(), kHindiMeasure); }

// UNITS is not consulted here, so a unit missing from the given span is not looked up in the
// built-in table.
RuleResult parse_with_units(std::string_view text, std::span<const std::pair<std::string_view, UnitInfo>> units) {
  return measure_rules::read_measure(text, units, kHindiMeasure);
}

}  // namespace oskeline::tn::hi::measure
