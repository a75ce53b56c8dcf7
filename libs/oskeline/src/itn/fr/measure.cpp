/*
 * Reads a quantity followed by a French unit and writes the number with the unit's symbol. The
 * endings are tried from rates to speeds, then areas and volumes, then simple units, and whatever
 * stands before the matched ending must read as a quantity. A rate or speed that fails lets the
 * search go on, while a failure in the last two groups ends it with nothing. Whole numbers come
 * from the cardinal rule and those with "virgule" from the decimal rule.
 */
#include "libs/oskeline/src/itn/fr/measure.h"

#include "libs/oskeline/src/itn/fr/cardinal.h"
#include "libs/oskeline/src/itn/fr/decimal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace oskeline::itn::fr::measure {

namespace {

// Every spoken ending begins with a space, so it matches a whole last word
// only (" mètres" does not match "kilomètres").
using FrenchUnit = std::pair<std::string_view, std::string_view>;

// Some of these endings also close a speed: "deux mètres par seconde" matches " par seconde" here,
// but "deux mètres" is no quantity, so the speed table is tried next.
constexpr auto PER_UNIT_SUFFIXES = std::to_array<FrenchUnit>({
    {" par kilomètre carré", "/km²"},
    {" par mètre carré", "/m²"},
    {" par mètre cube", "/m³"},
    {" par kilomètre", "/km"},
    {" par mètre", "/m"},
    {" par seconde", "/s"},
    {" par heure", "/h"},
    {" par minute", "/min"},
    {" par litre", "/l"},
});

// These must come before the simple units, because " kilomètres heure" also ends with " heure",
// and "dix kilomètres" would then be tried as a number of hours.
constexpr auto SPEED_SUFFIXES = std::to_array<FrenchUnit>({
    {" kilomètres par heure", "km/h"},
    {" kilomètre par heure", "km/h"},
    {" kilomètres heure", "km/h"},
    {" kilomètre heure", "km/h"},
    {" mètres par seconde", "m/s"},
    {" mètre par seconde", "m/s"},
});

constexpr auto AREA_VOLUME_SUFFIXES = std::to_array<FrenchUnit>({
    {" kilomètres carrés", "km²"},
    {" kilomètre carré", "km²"},
    {" mètres carrés", "m²"},
    {" mètre carré", "m²"},
    {" centimètres carrés", "cm²"},
    {" centimètre carré", "cm²"},
    {" mètres cubes", "m³"},
    {" mètre cube", "m³"},
    {" centimètres cubes", "cm³"},
    {" centimètre cube", "cm³"},
});

// The micro sign is written as an escape because U+00B5 looks the same as the Greek letter mu,
// U+03BC.
constexpr auto UNIT_SUFFIXES = std::to_array<FrenchUnit>({
    {" kilomètres", "km"},     {" kilomètre", "km"},     {" mètres", "m"},          {" mètre", "m"},
    {" centimètres", "cm"},    {" centimètre", "cm"},    {" millimètres", "mm"},    {" millimètre", "mm"},
    {" micromètres", "\u00B5m"}, {" micromètre", "\u00B5m"}, {" kilogrammes", "kg"},  {" kilogramme", "kg"},
    {" grammes", "g"},         {" gramme", "g"},         {" tonnes", "t"},          {" tonne", "t"},
    {" litres", "l"},          {" litre", "l"},          {" millilitres", "ml"},    {" millilitre", "ml"},
    {" heures", "h"},          {" heure", "h"},          {" minutes", "min"},       {" minute", "min"},
    {" secondes", "s"},        {" seconde", "s"},        {" degrés celsius", "°C"}, {" degré celsius", "°C"},
    {" degrés", "°"},          {" degré", "°"},          {" gigaoctets", "Go"},     {" gigaoctet", "Go"},
    {" mégaoctets", "Mo"},     {" mégaoctet", "Mo"},     {" kilooctets", "Ko"},     {" kilooctet", "Ko"},
    {" kilowatts", "kW"},      {" kilowatt", "kW"},      {" watts", "W"},           {" watt", "W"},
    {" pourcent", "%"},
});

std::optional<std::string> parse_quantity(std::string_view words) {
  // Two spaces after "moins" can lead here: "moins  mètres" leaves " mètres", with nothing before
  // the unit.
  if (words.empty()) return std::nullopt;
  if (words == "zero" || words == "zéro") return "0";
  // The decimal rule writes its own comma and grouping, so its result is passed on as it is.
  if (words.find("virgule") != std::string_view::npos) return decimal::parse(words);
  const std::optional<__int128> value = cardinal::words_to_number(words);
  if (!value) return std::nullopt;
  return cardinal::write_grouped(*value);
}

// Returns the first match in table order, as a pointer into a table that lives as long as the
// program, or null when no ending fits.
template <typename Units>
const FrenchUnit* frenchUnitEnding(const Units& units, std::string_view text) {
  for (const FrenchUnit& unit : units) {
    if (text.ends_with(unit.first)) return &unit;
  }
  return nullptr;
}

// The quantity before the unit that ends the text, or nothing.
std::optional<std::string> quantityBefore(std::string_view text, const FrenchUnit& unit) {
  // Sizes are in bytes on both sides, so accented endings are cut at the right place.
  return parse_quantity(text_routines::trim(text.substr(0, text.size() - unit.first.size())));
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  std::string_view text = text_routines::trim(lowered);
  // Rates and speeds see the text with "moins" still in it, so "moins dix kilomètres par heure"
  // fails in both.
  if (const FrenchUnit* rate = frenchUnitEnding(PER_UNIT_SUFFIXES, text)) {
    if (const std::optional<std::string> quantity = quantityBefore(text, *rate)) {
      return fmt::format("{} {}", *quantity, rate->second);
    }
  }
  if (const FrenchUnit* speed = frenchUnitEnding(SPEED_SUFFIXES, text)) {
    if (const std::optional<std::string> quantity = quantityBefore(text, *speed)) {
      return fmt::format("{} {}", *quantity, speed->second);
    }
  }
  // The sign is taken for areas, volumes and simple units only.
  const char* sign = "";
  if (text.starts_with("moins ")) {
    sign = "-";
    // Six is the length of "moins " with its space; the number is read without a sign, which is
    // put back in the result.
    text.remove_prefix(6);
  }
  const FrenchUnit* unit = frenchUnitEnding(AREA_VOLUME_SUFFIXES, text);
  // Simple units are searched only when no area or volume matched, not when its quantity fails to
  // read.
  if (!unit) unit = frenchUnitEnding(UNIT_SUFFIXES, text);
  if (!unit) return std::nullopt;
  const std::optional<std::string> quantity = quantityBefore(text, *unit);
  if (!quantity) return std::nullopt;
  return fmt::format("{}{} {}", sign, *quantity, unit->second);
}

}  // namespace oskeline::itn::fr::measure
