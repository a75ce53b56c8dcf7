// Random texts made of the Spanish rules' own vocabulary, and the check that
// every Spanish rule answers them with valid UTF-8 or nothing. The normal
// build gives many of them to the rules, the address-sanitizer build a few.
// A run is repeated with OSKELINE_SPANISH_SEED set to the seed it reports.
#pragma once

#include "core/text/text.h"
#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/itn/es/date.h"
#include "libs/oskeline/src/itn/es/decimal.h"
#include "libs/oskeline/src/itn/es/electronic.h"
#include "libs/oskeline/src/itn/es/fraction.h"
#include "libs/oskeline/src/itn/es/measure.h"
#include "libs/oskeline/src/itn/es/money.h"
#include "libs/oskeline/src/itn/es/ordinal.h"
#include "libs/oskeline/src/itn/es/punctuation.h"
#include "libs/oskeline/src/itn/es/telephone.h"
#include "libs/oskeline/src/itn/es/time.h"
#include "libs/oskeline/src/itn/es/whitelist.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace oskeline::testing {

inline constexpr auto kSpanishRandomWords = std::to_array<std::string_view>({
    // Numbers and scales.
    "cero", "un", "uno", "una", "dos", "tres", "cinco", "nueve", "diez", "once", "quince", "dieciséis", "veinte",
    "veintiún", "veintiuno", "veintidós", "treinta", "noventa", "cien", "ciento", "doscientas", "quinientos",
    "novecientos", "mil", "millón", "millones", "millardo", "billón", "billones", "trillón", "trillones",
    "cuatrillón", "cuatrillones", "menos", "entre",
    // Ordinals and fractions.
    "primero", "primer", "tercera", "décimo", "decimoprimer", "vigésima", "centésimo", "medio", "media", "tercios",
    "cuartos", "onceavos", "vigésimos", "cientounavo", "treintaiunavos", "ciendosava",
    // Money and measures.
    "euros", "euro", "dólar", "dólares", "americanos", "estadounidenses", "peso", "pesos", "mexicanos", "yenes",
    "pesetas", "colón", "wones", "quetzales", "centavos", "céntimo", "céntimos", "chon", "chones", "kilómetros",
    "kilómetro", "por", "hora", "horas", "metros", "cúbicos", "kilos", "gramos", "mililitros", "litro", "segundos",
    "minutos", "grados", "celsius", "farenheit", "porciento", "millas", "es", "igual", "a",
    // Dates and times.
    "enero", "mayo", "septiembre", "diciembre", "lunes", "miércoles", "sábado", "domingo", "siglo", "antes",
    "cristo", "el", "la", "las", "cuarto", "para", "tarde", "mañana", "pe", "eme", "u", "t", "c",
    // Addresses and letters.
    "arroba", "punto", "puntos", "barra", "guion", "guión", "doble", "ve", "signo", "interrogación", "te", "ese",
    "jota", "equis", "hache", "b", "5", "doctor", "doctora", "señorita", "estados", "unidos", "etcétera",
    // Joiners and marks.
    "coma", "y", "de", "con", "más", "extensión", "triple", "(a)", "(", ")", ",", ".", "?",
    // Capitals whose lowering changes their length or accent.
    "DÉCIMO", "MILLÓN", "Dólares", "SÁBADO", "Céntimos", "İ", "ẞ", "Cinco",
});

// Single and repeated spaces, a tab, no-break, em and ideographic spaces,
// and words written together.
inline constexpr auto kSpanishRandomJoiners =
    std::to_array<std::string_view>({" ", " ", " ", "  ", "\u00A0", "\t", "\u2003", "\u3000", ""});

inline constexpr auto kSpanishRandomTextRules = std::to_array<Rule>({
    itn::es::whitelist::parse, itn::es::punctuation::parse, itn::es::time::parse, itn::es::date::parse,
    itn::es::money::parse, itn::es::measure::parse, itn::es::electronic::parse, itn::es::ordinal::parse,
    itn::es::fraction::parse, itn::es::decimal::parse, itn::es::cardinal::parse, itn::es::telephone::parse,
});

// OSKELINE_SPANISH_SEED when it is set, else a new seed.
inline std::uint64_t spanishRandomSeed() {
  if (const char* given = std::getenv("OSKELINE_SPANISH_SEED")) return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

inline std::string randomSpanishText(std::mt19937_64& random) {
  std::uniform_int_distribution<std::size_t> length(1, 8);
  std::uniform_int_distribution<std::size_t> pickWord(0, kSpanishRandomWords.size() - 1);
  std::uniform_int_distribution<std::size_t> pickJoiner(0, kSpanishRandomJoiners.size() - 1);
  std::string text;
  const std::size_t count = length(random);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += kSpanishRandomJoiners[pickJoiner(random)];
    text += kSpanishRandomWords[pickWord(random)];
  }
  return text;
}

// `count` random texts to every Spanish rule and to the number reader; the
// first text answered with invalid UTF-8 fails the test, with the seed.
inline void expectSpanishRulesAnswerValidUtf8(int count) {
  const std::uint64_t seed = spanishRandomSeed();
  SCOPED_TRACE("OSKELINE_SPANISH_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  for (int i = 0; i < count && !::testing::Test::HasFailure(); ++i) {
    const std::string text = randomSpanishText(random);
    for (const Rule rule : kSpanishRandomTextRules) {
      if (const RuleResult answer = rule(text); answer && !korvello::text::isValidUtf8(*answer)) {
        ADD_FAILURE() << "\"" << text << "\" gave invalid UTF-8";
      }
    }
    static_cast<void>(itn::es::cardinal::words_to_number(text));
  }
}

}  // namespace oskeline::testing
