#include "libs/oskeline/src/itn/de/measure.h"

#include "libs/oskeline/src/itn/de/cardinal.h"
#include "libs/oskeline/src/itn/de/decimal.h"
#include "libs/oskeline/src/itn/de/fraction.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace oskeline::itn::de::measure {

namespace {

using GermanUnit = std::pair<std::string_view, std::string_view>;

// Only the ending of the text is tested, so a unit that ends in a shorter
// one comes first ("kilometer" before "meter", "millivolt" before "volt").
constexpr auto MEASURE_UNITS = std::to_array<GermanUnit>({
    {"kilowattstunden", "kwh"}, {"kilowattstunde", "kwh"}, {"mikrometer", "\u03BCm"}, {"millimeter", "mm"},
    {"zentimeter", "cm"},       {"kilometer", "km"},       {"millivolt", "mv"},       {"milliliter", "ml"},
    {"kilogramm", "kg"},        {"milligramm", "mg"},      {"meter", "m"},            {"gramm", "g"},
    {"tonnen", "t"},            {"tonne", "t"},            {"liter", "l"},            {"stunden", "h"},
    {"stunde", "h"},            {"minuten", "min"},        {"minute", "min"},         {"sekunden", "s"},
    {"sekunde", "s"},           {"hertz", "hz"},           {"volt", "v"},             {"watt", "w"},
    {"fuß", "ft"},              {"fuss", "ft"},
});

constexpr auto kGermanCompoundUnits = std::to_array<GermanUnit>({
    {"quadrat kilometer", "km²"},
    {"quadrat meter", "m²"},
    {"kubik zentimeter", "cm³"},
    {"kubik meter", "m³"},
});

constexpr auto kGermanSpeedUnits = std::to_array<GermanUnit>({
    {"kilometer pro stunde", "km/h"},
    {"meter pro sekunde", "m/s"},
});

// Scale words a quantity keeps, each with the shortest text it may end.
constexpr auto kGermanMeasureScales = std::to_array<std::pair<std::string_view, std::size_t>>(
    {{"millionen", 9}, {"million", 7}, {"milliarden", 10}, {"milliarde", 9}});

using text_routines::trim;

// The written number of a quantity: a fraction, a decimal, a number before
// a scale word, a plain number or "null".
std::optional<std::string> read_measure_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (RuleResult fraction = fraction::parse(text)) return fraction;
  if (text.find("komma") != std::string_view::npos) return decimal::parse(text);
  for (const auto& [scale, shortest] : kGermanMeasureScales) {
    if (text.size() < shortest || !text.ends_with(scale)) continue;
    const std::string_view number = trim(text.substr(0, text.size() - scale.size()));
    if (const std::optional<__int128> value = cardinal::words_to_number(number)) {
      return fmt::format("{} {}", *value, scale);
    }
    break;
  }
  if (const std::optional<__int128> value = cardinal::words_to_number(text)) return fmt::format("{}", *value);
  if (text == "null") return "0";
  return std::nullopt;
}

// The unit whose spoken form the text ends with, first in table order.
template <typename Units>
const GermanUnit* germanUnitEnding(const Units& units, std::string_view text) {
  for (const GermanUnit& unit : units) {
    if (text.ends_with(unit.first)) return &unit;
  }
  return nullptr;
}

template <typename Units>
const GermanUnit* germanUnitNamed(const Units& units, std::string_view spoken) {
  for (const GermanUnit& unit : units) {
    if (spoken == unit.first) return &unit;
  }
  return nullptr;
}

// "zehn pro stunde": a rate without a unit before "pro".
RuleResult rateForm(std::string_view text) {
  const std::size_t pro = text.find(" pro ");
  if (pro == std::string_view::npos) return std::nullopt;
  const std::string_view number = trim(text.substr(0, pro));
  const std::string_view unit = trim(text.substr(pro + 5));
  const GermanUnit* entry = germanUnitNamed(kGermanCompoundUnits, unit);
  if (!entry) entry = germanUnitNamed(MEASURE_UNITS, unit);
  if (!entry) return std::nullopt;
  const std::optional<std::string> amount = read_measure_number(number);
  if (!amount) return std::nullopt;
  return fmt::format("{} /{}", *amount, entry->second);
}

// "zehn kilometer pro stunde", "zwei quadrat meter".
template <typename Units>
RuleResult endingForm(const Units& units, std::string_view text) {
  const GermanUnit* unit = germanUnitEnding(units, text);
  if (!unit) return std::nullopt;
  const std::optional<std::string> amount = read_measure_number(trim(text.substr(0, text.size() - unit->first.size())));
  if (!amount) return std::nullopt;
  return fmt::format("{} {}", *amount, unit->second);
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  std::string_view text = trim(lowered);
  if (RuleResult answer = rateForm(text)) return answer;
  if (RuleResult answer = endingForm(kGermanSpeedUnits, text)) return answer;
  if (RuleResult answer = endingForm(kGermanCompoundUnits, text)) return answer;
  const char* sign = "";
  if (text.size() > 5 && text.starts_with("minus ")) {
    sign = "-";
    text.remove_prefix(6);
  }
  // The first unit that ends the text decides; a shorter one is not tried.
  RuleResult plain = endingForm(MEASURE_UNITS, text);
  if (!plain) return std::nullopt;
  return sign + *plain;
}

}  // namespace oskeline::itn::de::measure
