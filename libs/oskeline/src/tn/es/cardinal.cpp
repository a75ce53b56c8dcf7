#include "libs/oskeline/src/tn/es/cardinal.h"

#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"
#include "libs/oskeline/src/text_routines.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace oskeline::tn::es::cardinal {

namespace {

constexpr number_rules::CardinalLanguage kSpanishCardinal{U" ,.\u00A0", "menos ", number_to_words, false};

constexpr std::string_view kFeminineNouns[] = {"hija", "hijas", "persona", "personas", "hora", "horas", "semana", "semanas", "p\u00E1gina", "p\u00E1ginas", "mujer", "mujeres", "ni\u00F1a", "ni\u00F1as", "vez", "veces", "reuni\u00F3n", "reuniones", "empresa", "empresas", "casa", "casas", "noche", "noches", "cosa", "cosas", "hermana", "hermanas", "pregunta", "preguntas"};

// "uno" and every count ending in it ("veintiuno", "ciento uno") agree.
std::string feminine(std::string words) {
  if (words == "uno" || words.ends_with(" uno")) return words.substr(0, words.size() - 1) + "a";
  if (words.ends_with("veintiuno")) return words.substr(0, words.size() - 1) + "a";
  return words;
}

}  // namespace

std::span<const std::string_view> feminine_nouns() { return kFeminineNouns; }

RuleResult with_feminine_noun(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0 || space > 9) return std::nullopt;
  const std::string_view count = text.substr(0, space);
  const std::string_view noun = text.substr(space + 1);
  if (!text_routines::all_ascii_digits(count) || (count.size() > 1 && count[0] == '0')) return std::nullopt;
  if (std::find(std::begin(kFeminineNouns), std::end(kFeminineNouns), noun) == std::end(kFeminineNouns)) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> value = text_routines::parse_i64(count);
  if (!value) return std::nullopt;
  return feminine(number_to_words(*value)) + " " + std::string(noun);
}

const number_rules::CardinalLanguage& language() { return kSpanishCardinal; }

RuleResult parse(std::string_view text) { return number_rules::read_cardinal(text, kSpanishCardinal); }

}  // namespace oskeline::tn::es::cardinal
