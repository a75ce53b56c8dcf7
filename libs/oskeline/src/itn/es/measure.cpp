#include "libs/oskeline/src/itn/es/measure.h"

#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/itn/es/decimal.h"
#include "libs/oskeline/src/itn/es/fraction.h"
#include "libs/oskeline/src/itn/es/phrase_pieces.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <span>
#include <string>

namespace oskeline::itn::es::measure {

namespace {

using phrase_pieces::before_ending;
using text_routines::trim;

struct SpanishUnit {
  std::string_view symbol;
  std::array<std::string_view, 4> words;
  std::size_t word_count;

  std::span<const std::string_view> spoken() const { return {words.data(), word_count}; }
};

// Units are matched as endings of the text, so a longer phrase comes before
// a shorter one it ends with ("kilómetros por hora" before "hora",
// "kilogramos" before "gramos", "mililitros" before "litros").
constexpr auto MEASURE_UNITS = std::to_array<SpanishUnit>({
    {"kph", {"kilómetros por hora", "kilómetro por hora"}, 2},
    {"mph", {"millas por hora", "milla por hora"}, 2},
    {"m/h", {"metros por hora", "metro por hora"}, 2},
    {"m³", {"metros cúbicos", "metro cúbico"}, 2},
    {"km", {"kilómetros", "kilómetro"}, 2},
    {"cm", {"centímetros", "centímetro"}, 2},
    {"mm", {"milímetros", "milímetro"}, 2},
    {"m", {"metros", "metro"}, 2},
    {"kg", {"kilogramos", "kilogramo", "kilos", "kilo"}, 4},
    {"g", {"gramos", "gramo"}, 2},
    {"ml", {"mililitros", "mililitro"}, 2},
    {"l", {"litros", "litro"}, 2},
    {"h", {"horas", "hora"}, 2},
    {"s", {"segundos", "segundo"}, 2},
    {"min", {"minutos", "minuto"}, 2},
    {"° F", {"grados farenheit", "grado farenheit"}, 2},
    {"° C", {"grados celsius", "grado celsius"}, 2},
    {"°", {"grados", "grado"}, 2},
    {"%", {"por ciento", "porciento"}, 2},
    {"mi", {"millas", "milla"}, 2},
});

constexpr auto kSpanishHalves = std::to_array<std::string_view>({" y medio", " y media"});

std::string_view withoutEnding(std::string_view text, std::string_view ending) {
  return text.substr(0, text.size() - ending.size());
}

// "dos más tres es igual a cinco" as "2 + 3 = 5".
RuleResult spanishSum(std::string_view text) {
  const std::size_t equals = text.find(" es igual a ");
  if (equals == std::string_view::npos) return std::nullopt;
  const std::optional<__int128> result = cardinal::words_to_number(trim(text.substr(equals + 12)));
  const std::string_view left = trim(text.substr(0, equals));
  std::string_view spoken = " más ";
  std::string_view written = "+";
  std::size_t joiner = left.find(spoken);
  if (joiner == std::string_view::npos) {
    spoken = " menos ";
    written = "-";
    joiner = left.find(spoken);
  }
  if (joiner == std::string_view::npos || !result) return std::nullopt;
  const std::optional<__int128> first = cardinal::words_to_number(trim(left.substr(0, joiner)));
  const std::optional<__int128> second = cardinal::words_to_number(trim(left.substr(joiner + spoken.size())));
  if (!first || !second) return std::nullopt;
  return fmt::format("{} {} {} = {}", *first, written, *second, *result);
}

// "dos kilómetros y medio" and "dos y medio kilómetros" as "2 1/2 km".
// Nothing, and no further unit, once a half is found before a number that
// does not read.
RuleResult spanishHalf(std::string_view sign, std::string_view rest) {
  for (const SpanishUnit& unit : MEASURE_UNITS) {
    for (const std::string_view word : unit.spoken()) {
      std::optional<std::string_view> number;
      for (const std::string_view half : kSpanishHalves) {
        if (!number) number = before_ending(rest, {" ", word, half});
      }
      if (const std::optional<std::string_view> before = before_ending(rest, {word}); !number && before) {
        for (const std::string_view half : kSpanishHalves) {
          if (!number) number = before_ending(trim(*before), {half});
        }
      }
      if (!number) continue;
      const std::optional<__int128> value = cardinal::words_to_number(trim(*number));
      if (!value) return std::nullopt;
      return fmt::format("{}{} 1/2 {}", sign, *value, unit.symbol);
    }
  }
  return std::nullopt;
}

// "tres cuartos de kilómetro" as "3/4 km".
RuleResult spanishFractionOfUnit(std::string_view text) {
  for (const SpanishUnit& unit : MEASURE_UNITS) {
    for (const std::string_view word : unit.spoken()) {
      const std::optional<std::string_view> before = before_ending(text, {" de ", word});
      if (!before) continue;
      if (const RuleResult quantity = fraction::parse(trim(*before))) {
        return fmt::format("{} {}", *quantity, unit.symbol);
      }
    }
  }
  return std::nullopt;
}

// "dos coma cinco kilos" as "2,5 kg"; decimals with a unit are read only
// after "coma".
RuleResult spanishDecimalOfUnit(std::string_view text) {
  if (text.find(" coma ") == std::string_view::npos) return std::nullopt;
  for (const SpanishUnit& unit : MEASURE_UNITS) {
    for (const std::string_view word : unit.spoken()) {
      if (!text.ends_with(word)) continue;
      if (const RuleResult quantity = decimal::parse(trim(withoutEnding(text, word)))) {
        return fmt::format("{} {}", *quantity, unit.symbol);
      }
    }
  }
  return std::nullopt;
}

// "cinco kilómetros" as "5 km". The first unit word that ends the text and
// has words before it decides: when they are no number, nothing.
RuleResult spanishPlainQuantity(std::string_view sign, std::string_view rest) {
  for (const SpanishUnit& unit : MEASURE_UNITS) {
    for (const std::string_view word : unit.spoken()) {
      if (!rest.ends_with(word)) continue;
      const std::string_view number = trim(withoutEnding(rest, word));
      if (number.empty()) continue;
      std::optional<__int128> value;
      if (number == "un" || number == "una") {
        value = 1;
      } else {
        value = cardinal::words_to_number(number);
      }
      if (!value) return std::nullopt;
      return fmt::format("{}{} {}", sign, *value, unit.symbol);
    }
  }
  return std::nullopt;
}

// Every form but the sum needs the text to end with a unit word or a half.
bool endsWithSpanishUnitOrHalf(std::string_view text) {
  for (const std::string_view half : kSpanishHalves) {
    if (text.ends_with(half)) return true;
  }
  for (const SpanishUnit& unit : MEASURE_UNITS) {
    for (const std::string_view word : unit.spoken()) {
      if (text.ends_with(word)) return true;
    }
  }
  return false;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = trim(lowered);
  if (RuleResult sum = spanishSum(text)) return sum;
  if (!endsWithSpanishUnitOrHalf(text)) return std::nullopt;
  std::string_view sign;
  std::string_view rest = text;
  if (text.size() >= 6 && text.starts_with("menos ")) {
    sign = "-";
    rest = text.substr(6);
  }
  // A half before a number that does not read passes on to the fractions.
  if (RuleResult half = spanishHalf(sign, rest)) return half;
  if (RuleResult part = spanishFractionOfUnit(text)) return part;
  if (RuleResult quantity = spanishDecimalOfUnit(text)) return quantity;
  return spanishPlainQuantity(sign, rest);
}

}  // namespace oskeline::itn::es::measure
