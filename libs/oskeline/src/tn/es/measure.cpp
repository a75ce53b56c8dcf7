/*
 * Reads a Spanish number with its unit by passing the text, a unit table and the language settings
 * to the shared measure reader. The table gives each written unit its spoken singular and plural,
 * and the settings supply the number words and sentence patterns. Callers can use the built-in
 * table or bring their own; the settings are the same either way.
 */
#include "libs/oskeline/src/tn/es/measure.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/es/money.h"
#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/measure_rules.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::es::measure {

namespace {

// The count and the flag are there only to fit the callback's signature. The words alone decide,
// so a final "uno" is shortened whatever number it came from.
std::string spanishCountForm(std::string reading, std::int64_t, bool) { return money::apocope(reading); }

// The values are matched to fields by position, so a change to the struct's order must be followed
// here. The separator choice is separate from the one in decimal.cpp, and changing one leaves the
// other as it was.
constexpr measure_rules::MeasureLanguage kSpanishMeasure{measure_rules::MeasureSeparator::comma_else_point,
                                                         "{} coma {}",
                                                         "menos {} coma {}",
                                                         "menos {}",
                                                         number_to_words,
                                                         spell_digits,
                                                         spanishCountForm,
                                                         '.',
                                                         ',',
                                                         false,
                                                         true};

}  // namespace

// Each entry holds the singular and then the plural. Phrases inflect the word that is counted, as
// in "kilometros por hora", and "por ciento" is the same in both. Spellings of one unit, such as
// "s" and "sec" or "l" and "L", have entries of their own, so a new wording must be put in each.
// The returned reference stays valid until the program ends.
const UnitTable& UNITS() {
  // Built once, also when the first calls arrive on several threads at once.
  static const UnitTable units = makeTable<UnitInfo>({
      {"mm", {"milimetro", "milimetros"}},
      {"cm", {"centimetro", "centimetros"}},
      {"m", {"metro", "metros"}},
      {"km", {"kilometro", "kilometros"}},
      {"in", {"pulgada", "pulgadas"}},
      {"ft", {"pie", "pies"}},
      {"mi", {"milla", "millas"}},
      {"mg", {"miligramo", "miligramos"}},
      {"g", {"gramo", "gramos"}},
      {"kg", {"kilogramo", "kilogramos"}},
      {"lb", {"libra", "libras"}},
      {"oz", {"onza", "onzas"}},
      {"t", {"tonelada", "toneladas"}},
      {"ml", {"mililitro", "mililitros"}},
      {"l", {"litro", "litros"}},
      {"L", {"litro", "litros"}},
      {"km/h", {"kilometro por hora", "kilometros por hora"}},
      {"mph", {"milla por hora", "millas por hora"}},
      {"m/s", {"metro por segundo", "metros por segundo"}},
      {"s", {"segundo", "segundos"}},
      {"sec", {"segundo", "segundos"}},
      {"min", {"minuto", "minutos"}},
      {"h", {"hora", "horas"}},
      {"hr", {"hora", "horas"}},
      {"\u00B0C", {"grado celsius", "grados celsius"}},
      {"\u00B0F", {"grado fahrenheit", "grados fahrenheit"}},
      {"KB", {"kilobyte", "kilobytes"}},
      {"MB", {"megabyte", "megabytes"}},
      {"GB", {"gigabyte", "gigabytes"}},
      {"TB", {"terabyte", "terabytes"}},
      {"%", {"por ciento", "por ciento"}},
      {"\u2030", {"por mil", "por mil"}},
      {"mAh", {"miliamperio hora", "miliamperios hora"}},
      {"Mbps", {"megabit por segundo", "megabits por segundo"}},
      {"m\u00B2", {"metro cuadrado", "metros cuadrados"}},
      {"km\u00B2", {"kilometro cuadrado", "kilometros cuadrados"}},
      {"cm\u00B2", {"centimetro cuadrado", "centimetros cuadrados"}},
      {"m\u00B3", {"metro cubico", "metros cubicos"}},
      {"Hz", {"hercio", "hercios"}},
      {"kHz", {"kilohercio", "kilohercios"}},
      {"MHz", {"megahercio", "megahercios"}},
      {"GHz", {"gigahercio", "gigahercios"}},
  });
  return units;
}

const measure_rules::MeasureLanguage& language() { return kSpanishMeasure; }

RuleResult parse(std::string_view text) { return measure_rules::read_measure(text, UNITS(), kSpanishMeasure); }

// The caller's units replace the built-in table for this call and are not added to it, so "kg" is
// known here only if the caller lists it. The text behind the string views must stay alive during
// the call.
RuleResult parse_with_units(std::string_view text, std::span<const std::pair<std::string_view, UnitInfo>> units) {
  return measure_rules::read_measure(text, units, kSpanishMeasure);
}

}  // namespace oskeline::tn::es::measure
