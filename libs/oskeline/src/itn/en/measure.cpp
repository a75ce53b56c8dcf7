/*
 * Turns a spoken quantity such as "ten square feet" into digits and a unit symbol. parse
 * lower-cases and trims the text, tries measureShapes for rates and densities, and falls back to
 * parse_quantity for a number followed by a unit. Both cut the unit off the end, hand the words
 * left over to measuredNumber and find symbols in the two constant tables, directly or through
 * unit_symbol. The helpers work on views into the lower-cased copy that parse holds, and an
 * unreadable number or unknown unit gives nothing.
 */
#include "libs/oskeline/src/itn/en/measure.h"

#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/itn/en/decimal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <utility>

namespace oskeline::itn::en::measure {

namespace {

using UnitPhrase = std::pair<std::string_view, std::string_view>;

// (spoken phrase with its leading blank, symbol); the first phrase a
// quantity ends with wins, so longer phrases stand before their endings.
constexpr UnitPhrase kUnitPhrases[] = {
    {" kilo watt hours", "kWh"},
    {" giga watt hours", "GWh"},
    {" mega watt hours", "MWh"},
    {" watt hours", "Wh"},
    {" kilograms force", "kgf"},
    {" astronomical units", "au"},
    {" miles per hour", "mph"},
    {" kilometers per hour", "km/h"},
    {" square kilometers", "km\u00B2"},
    {" square kilometer", "km\u00B2"},
    {" square meters", "m\u00B2"},
    {" square meter", "m\u00B2"},
    {" square feet", "sq ft"},
    {" square foot", "sq ft"},
    {" square miles", "sq mi"},
    {" square mile", "sq mi"},
    {" cubic meters", "m\u00B3"},
    {" cubic meter", "m\u00B3"},
    {" cubic deci meters", "dm\u00B3"},
    {" cubic decimeters", "dm\u00B3"},
    {" peta bytes", "pb"},
    {" petabytes", "pb"},
    {" giga bytes", "gb"},
    {" gigabytes", "gb"},
    {" mega bytes", "mb"},
    {" megabytes", "mb"},
    {" kilo bytes", "kb"},
    {" kilobytes", "kb"},
    {" kilobits", "kb"},
    {" bytes", "b"},
    // Mega and giga are capitals, as in kW and MWh: "mW" would be milliwatts.
    {" megawatts", "MW"},
    {" megawatt", "MW"},
    {" kilowatts", "kW"},
    {" kilowatt", "kW"},
    {" gigawatts", "GW"},
    {" watts", "W"},
    {" watt", "W"},
    {" horsepower", "hp"},
    {" gigabits per second", "gbps"},
    {" gigabit per second", "gbps"},
    {" megabits per second", "mbps"},
    {" megabit per second", "mbps"},
    {" degrees celsius", "\u00B0C"},
    {" degree celsius", "\u00B0C"},
    {" degrees fahrenheit", "\u00B0F"},
    {" degree fahrenheit", "\u00B0F"},
    {" kelvin", "K"},
    {" megahertz", "mhz"},
    {" kilohertz", "khz"},
    {" hertz", "hz"},
    {" milli volt", "mv"},
    {" millivolts", "mv"},
    {" volts", "v"},
    {" volt", "v"},
    // "ms" would be milliseconds.
    {" mega siemens", "MS"},
    {" micrometers", "\u03BCm"},
    {" micrometer", "\u03BCm"},
    {" nanometers", "nm"},
    {" nanometer", "nm"},
    {" millimeters", "mm"},
    {" millimeter", "mm"},
    {" centimeters", "cm"},
    {" centimeter", "cm"},
    {" kilometers", "km"},
    {" kilometer", "km"},
    {" meters", "m"},
    {" meter", "m"},
    {" feet", "ft"},
    {" foot", "ft"},
    {" miles", "mi"},
    {" mile", "mi"},
    {" ounces", "oz"},
    {" ounce", "oz"},
    {" kilograms", "kg"},
    {" kilogram", "kg"},
    {" grams", "g"},
    {" gram", "g"},
    {" kilo liters", "kl"},
    {" milliliters", "ml"},
    {" milliliter", "ml"},
    {" liters", "l"},
    {" liter", "l"},
    {" c c", "cc"},
    {" hectares", "ha"},
    {" hectare", "ha"},
    {" hours", "h"},
    {" hour", "h"},
    {" lumens", "lm"},
    {" lumen", "lm"},
    {" percent", "%"},
};
// A row added or removed must be matched here, or the build stops.
static_assert(std::size(kUnitPhrases) == 90);

// Unit words that only `unit_symbol` knows, after the phrase list.
constexpr UnitPhrase kUnitWords[] = {
    {"foot", "ft"},          {"feet", "ft"},          {"mile", "mi"},
    {"miles", "mi"},         {"hour", "h"},           {"hours", "h"},
    {"gram", "g"},           {"grams", "g"},          {"meter", "m"},
    {"meters", "m"},         {"liter", "l"},          {"liters", "l"},
    {"litre", "l"},          {"litres", "l"},         {"second", "s"},
    {"seconds", "s"},        {"minute", "min"},       {"minutes", "min"},
    {"hectare", "ha"},       {"hectares", "ha"},      {"kilogram", "kg"},
    {"kilograms", "kg"},     {"kilometer", "km"},     {"kilometers", "km"},
    {"decimeter", "dm"},     {"decimeters", "dm"},    {"deci meter", "dm"},
    {"deci meters", "dm"},   {"nanometer", "nm"},     {"nanometers", "nm"},
    {"centimeter", "cm"},    {"centimeters", "cm"},   {"millimeter", "mm"},
    {"millimeters", "mm"},   {"micrometer", "\u03BCm"}, {"micrometers", "\u03BCm"},
    {"milliliter", "ml"},    {"milliliters", "ml"},
};

// The two halves stay apart so that measureShapes can put a slash and a second unit behind the
// first one.
struct Quantity {
  // Finished text rather than a value: digits or the answer of decimal::parse, with "-" in front
  // when "minus" was spoken.
  std::string number;
  std::string unit;
};

std::span<const UnitPhrase> unit_phrases() { return kUnitPhrases; }

// Compares the whole trimmed text, so a number in front of the unit makes it fail. The symbol
// returned is a view of a string literal and stays valid after the call.
std::optional<std::string_view> unit_symbol(std::string_view unit) {
  unit = text_routines::trim(unit);
  for (const auto& [phrase, symbol] : unit_phrases()) {
    // The rows start with a blank for the ends_with test in parse_quantity; here it has to go
    // before the comparison.
    std::string_view word = text_routines::trim(phrase);
    if (unit == word) return symbol;
    while (word.ends_with('s')) word.remove_suffix(1);
    // With its trailing "s" gone, a plural row also answers for the singular: "gigawatt" has no
    // row, but " gigawatts" gives it "GW".
    if (unit == word) return symbol;
  }
  // Reached for words such as "second", "minute" and "litre". parse_quantity does not search this
  // list for its endings, so "ten seconds" alone is no measure, while "second" after " per " gives
  // "s".
  for (const auto& [word, symbol] : kUnitWords) {
    if (unit == word) return symbol;
  }
  return std::nullopt;
}

// Digits of a whole number, or the decimal rule's answer for a number with
// "point".
std::optional<std::string> measuredNumber(std::string_view text) {
  text = text_routines::trim(text);
  // The second test covers a number without a whole part, which " point " misses because the trim
  // has taken any leading blank.
  if (text.find(" point ") != std::string_view::npos || (text.size() > 5 && text.starts_with("point "))) {
    return decimal::parse(text);
  }
  const std::optional<__int128> value = cardinal::words_to_number(text);
  if (!value) return std::nullopt;
  return fmt::format("{}", *value);
}

// Works from the right: a known ending gives the unit, and what stands before it goes to
// measuredNumber. Once " square " or " cubic " is found, an unknown unit behind it ends the
// attempt without a look at the phrase table.
std::optional<Quantity> parse_quantity(std::string_view text) {
  bool negative = false;
  if (text.size() > 5 && text.starts_with("minus ")) {
    negative = true;
    // The sign comes off before the number is read and returns as "-" in the result, so
    // measuredNumber gets the words without it.
    text.remove_prefix(6);
  }
  std::string unit;
  std::string_view number;
  if (text.size() >= 15 && text.ends_with(" miles per hour")) {
    unit = "mph";
    number = text.substr(0, text.size() - 15);
  } else if (const std::size_t square = text.rfind(" square "); square != std::string_view::npos) {
    // The last " square " counts, and 8 is its length with both blanks.
    const auto symbol = unit_symbol(text.substr(square + 8));
    if (!symbol) return std::nullopt;
    // Feet and miles are written with "sq", other units with a raised two: "feet" gives "ft" and
    // then "sq ft", "meters" gives "m" and then "m²".
    unit = *symbol == "ft" ? "sq ft" : *symbol == "mi" ? "sq mi" : std::string(*symbol) + "\u00B2";
    number = text.substr(0, square);
  } else if (const std::size_t cubic = text.rfind(" cubic "); cubic != std::string_view::npos) {
    const auto symbol = unit_symbol(text.substr(cubic + 7));
    if (!symbol) return std::nullopt;
    unit = std::string(*symbol) + "\u00B3";
    number = text.substr(0, cubic);
  } else {
    // Table order decides. "two kilo watt hours" also ends with " hours", which would leave "two
    // kilo watt" as the number; the first row leaves "two".
    const auto found = std::find_if(std::begin(kUnitPhrases), std::end(kUnitPhrases),
                                    [&](const UnitPhrase& phrase) { return text.ends_with(phrase.first); });
    if (found == std::end(kUnitPhrases)) return std::nullopt;
    unit = found->second;
    number = text.substr(0, text.size() - found->first.size());
  }
  std::optional<std::string> written = measuredNumber(number);
  if (!written) return std::nullopt;
  return Quantity{negative ? "-" + *written : std::move(*written), std::move(unit)};
}

// "<number> per square|per cubic <unit>": the number over the unit's area
// or volume.
RuleResult perPower(std::string_view text, std::size_t at, std::size_t joiner, std::string_view mark) {
  // The joiner begins at `at` and is `joiner` characters long. No unit is split off the front
  // part, so it must read as a bare number: with "five" read as 5, "five per square meter" gives
  // "5 /m²".
  const auto number = measuredNumber(text.substr(0, at));
  const auto unit = unit_symbol(text.substr(at + joiner));
  if (!number || !unit) return std::nullopt;
  return fmt::format("{} /{}{}", *number, *unit, mark);
}

// The order of the tests matters, since the shapes overlap. "ten miles per hour" also holds " per
// " and would come out there as "10 mi/h", and the force phrase holds " per square ", where
// perPower would take "kilograms force" for part of the number. The first shape that fits decides;
// the later ones are not tried.
RuleResult measureShapes(std::string_view text) {
  if (text.size() > 14 && text.ends_with(" miles per hour")) {
    const auto number = measuredNumber(text.substr(0, text.size() - 15));
    return number ? RuleResult(*number + " mph") : std::nullopt;
  }
  static constexpr std::string_view kForcePerArea = " kilograms force per square centimeter";
  if (text.size() >= kForcePerArea.size() && text.ends_with(kForcePerArea)) {
    const auto number = measuredNumber(text.substr(0, text.size() - kForcePerArea.size()));
    return number ? RuleResult(*number + " kgf/cm\u00B2") : std::nullopt;
  }
  // Must come before the plain " per " test, which would fit as well but wants a unit in front of
  // it.
  if (const std::size_t at = text.find(" per square "); at != std::string_view::npos) {
    return perPower(text, at, 12, "\u00B2");
  }
  if (const std::size_t at = text.find(" per cubic "); at != std::string_view::npos) {
    return perPower(text, at, 11, "\u00B3");
  }
  if (const std::size_t at = text.find(" per "); at != std::string_view::npos) {
    // The front part brings its own unit: "five kilometers" gives 5 and "km", "hour" gives "h",
    // together "5 km/h".
    const auto quantity = parse_quantity(text.substr(0, at));
    const auto per = unit_symbol(text.substr(at + 5));
    if (!quantity || !per) return std::nullopt;
    return fmt::format("{} {}/{}", quantity->number, quantity->unit, *per);
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view text) {
  // This copy has to live until the return, because trimmed and the views cut from it point into
  // it.
  const std::string lowered = text_routines::unicode_lower(text);
  const std::string_view trimmed = text_routines::trim(lowered);
  // A shape that matches but cannot be read leaves the plain quantity.
  if (RuleResult answer = measureShapes(trimmed)) return answer;
  // Also the way for rates whose front unit has no row: measureShapes gives up on "ten gigabits
  // per second" because "gigabits" alone is unknown, and the full phrase is then found here as
  // "gbps".
  const auto quantity = parse_quantity(trimmed);
  if (!quantity) return std::nullopt;
  return fmt::format("{} {}", quantity->number, quantity->unit);
}

}  // namespace oskeline::itn::en::measure
