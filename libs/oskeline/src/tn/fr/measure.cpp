/*
 * Speaks a number with a unit in French by joining three things in the shared measure reader: the
 * text, a table from unit symbols to words, and the French settings. The usual entry point uses
 * the table built here, while a second one takes the caller's units in its place. Both share the
 * same settings, so a number is worded alike whichever table supplies its unit.
 */
#include "libs/oskeline/src/tn/fr/measure.h"

#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/measure_rules.h"

namespace oskeline::tn::fr::measure {

namespace {

// Each entry maps a written symbol to its singular and then its plural words. Both must be given
// even where they are the same, as with "pour cent" and "hertz". In compounds every part that
// inflects carries its own plural: "milliampere-heure" becomes "milliamperes-heures", but
// "kilometre par heure" becomes "kilometres par heure".
UnitTable buildFrenchUnits(const void*) {
  // Symbols in use for the same unit are separate keys with the same words, such as "KB" and "Ko",
  // or "h" and "hr". A change to the wording of one has to be made to its twins too.
  return makeTable<UnitInfo>({
      {"mm", {"millimetre", "millimetres"}},
      {"cm", {"centimetre", "centimetres"}},
      {"m", {"metre", "metres"}},
      {"km", {"kilometre", "kilometres"}},
      {"in", {"pouce", "pouces"}},
      {"ft", {"pied", "pieds"}},
      {"mi", {"mile", "miles"}},
      {"mg", {"milligramme", "milligrammes"}},
      {"g", {"gramme", "grammes"}},
      {"kg", {"kilogramme", "kilogrammes"}},
      {"lb", {"livre", "livres"}},
      {"oz", {"once", "onces"}},
      {"t", {"tonne", "tonnes"}},
      {"ml", {"millilitre", "millilitres"}},
      {"l", {"litre", "litres"}},
      {"L", {"litre", "litres"}},
      {"km/h", {"kilometre par heure", "kilometres par heure"}},
      {"mph", {"mile par heure", "miles par heure"}},
      {"m/s", {"metre par seconde", "metres par seconde"}},
      {"s", {"seconde", "secondes"}},
      {"sec", {"seconde", "secondes"}},
      {"min", {"minute", "minutes"}},
      {"h", {"heure", "heures"}},
      {"hr", {"heure", "heures"}},
      {"°C", {"degre celsius", "degres celsius"}},
      {"°F", {"degre fahrenheit", "degres fahrenheit"}},
      {"KB", {"kilooctet", "kilooctets"}},
      {"MB", {"megaoctet", "megaoctets"}},
      {"GB", {"gigaoctet", "gigaoctets"}},
      {"TB", {"teraoctet", "teraoctets"}},
      {"%", {"pour cent", "pour cent"}},
      {"\u2030", {"pour mille", "pour mille"}},
      {"Ko", {"kilooctet", "kilooctets"}},
      {"Mo", {"megaoctet", "megaoctets"}},
      {"Go", {"gigaoctet", "gigaoctets"}},
      {"To", {"teraoctet", "teraoctets"}},
      {"mAh", {"milliampere-heure", "milliamperes-heures"}},
      {"Mbps", {"megabit par seconde", "megabits par seconde"}},
      {"Mbit/s", {"megabit par seconde", "megabits par seconde"}},
      {"m\u00B2", {"metre carre", "metres carres"}},
      {"km\u00B2", {"kilometre carre", "kilometres carres"}},
      {"cm\u00B2", {"centimetre carre", "centimetres carres"}},
      {"m\u00B3", {"metre cube", "metres cubes"}},
      {"Hz", {"hertz", "hertz"}},
      {"kHz", {"kilohertz", "kilohertz"}},
      {"MHz", {"megahertz", "megahertz"}},
      {"GHz", {"gigahertz", "gigahertz"}},
  });
}

// The negative templates carry "moins" themselves, one for numbers with a decimal part and one for
// those without.
constexpr measure_rules::MeasureLanguage kFrenchMeasure{
    measure_rules::MeasureSeparator::comma_else_point, "{} virgule {}", "moins {} virgule {}", "moins {}",
    number_to_words, spell_digits, nullptr, '.', ',', false, true};

}  // namespace

const Lazy<UnitTable> UNITS(buildFrenchUnits);

const measure_rules::MeasureLanguage& language() { return kFrenchMeasure; }

RuleResult parse(std::string_view text) { return measure_rules::read_measure(text, UNITS.deref(), kFrenchMeasure); }

// The units come as a plain span of pairs, and UNITS is not consulted, so a symbol missing from
// the span is not looked up there.
RuleResult parse_with_units(std::string_view text, std::span<const std::pair<std::string_view, UnitInfo>> units) {
  return measure_rules::read_measure(text, units, kFrenchMeasure);
}

}  // namespace oskeline::tn::fr::measure
