/*
 * Turns Spanish whole numbers, alone or before a listed noun, into words. Two routes share the
 * same number words: parse hands the text and the language table to the shared readers, while the
 * noun routes go through with_noun, which checks the count, looks the noun up in a list and lets a
 * callback adjust the words to its gender. Text that does not fit gives an empty result, so a
 * caller can go on to another rule.
 */
#include "libs/oskeline/src/tn/es/cardinal.h"

#include "libs/oskeline/src/tn/es/money.h"
#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"
#include "libs/oskeline/src/text_routines.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

namespace oskeline::tn::es::cardinal {

namespace {

constexpr number_rules::CardinalLanguage kSpanishCardinal{U" ,.\u00A0", "menos ", number_to_words, false, spell_digits};

constexpr std::string_view kFeminineNouns[] = {"hija", "hijas", "persona", "personas", "hora", "horas", "semana", "semanas", "p\u00E1gina", "p\u00E1ginas", "mujer", "mujeres", "ni\u00F1a", "ni\u00F1as", "vez", "veces", "reuni\u00F3n", "reuniones", "empresa", "empresas", "casa", "casas", "noche", "noches", "cosa", "cosas", "hermana", "hermanas", "pregunta", "preguntas", "mesa", "mesas", "ciudad", "ciudades", "palabra", "palabras", "botella", "botellas", "clase", "clases", "calle", "calles", "habitaci\u00F3n", "habitaciones"};

constexpr std::string_view kMasculineNouns[] = {"a\u00F1o", "a\u00F1os", "d\u00EDa", "d\u00EDas", "mes", "meses", "minuto", "minutos", "segundo", "segundos", "hombre", "hombres", "hijo", "hijos", "ni\u00F1o", "ni\u00F1os", "punto", "puntos", "libro", "libros", "euro", "euros", "d\u00F3lar", "d\u00F3lares", "kil\u00F3metro", "kil\u00F3metros", "metro", "metros", "participante", "participantes", "empleado", "empleados"};

// Before a masculine noun "uno" loses its last letter: "un año",
// "veintiun días", "treinta y un meses".
std::string masculine(std::string words) { return money::apocope(std::move(words)); }

// The noun is everything after the first space and must equal a list entry byte for byte, so a
// second space or a capital letter gives nothing. With "21 personas" the space is at 2, the count
// becomes "veintiuno", and agree makes it "veintiuna" before the noun is put back.
RuleResult with_noun(std::string_view text, std::span<const std::string_view> nouns,
                     std::string (*agree)(std::string)) {
  const std::size_t space = text.find(' ');
  // A space at 9 at most means a count of one to nine digits, which fits easily in 64 bits.
  if (space == std::string_view::npos || space == 0 || space > 9) return std::nullopt;
  const std::string_view count = text.substr(0, space);
  const std::string_view noun = text.substr(space + 1);
  // A lone "0" passes, but "07" does not.
  if (!text_routines::all_ascii_digits(count) || (count.size() > 1 && count[0] == '0')) return std::nullopt;
  if (std::find(nouns.begin(), nouns.end(), noun) == nouns.end()) return std::nullopt;
  const std::optional<std::int64_t> value = text_routines::parse_i64(count);
  if (!value) return std::nullopt;
  return agree(number_to_words(*value)) + " " + std::string(noun);
}

}  // namespace

std::string feminine(std::string words) {
  if (words == "uno" || words.ends_with(" uno") || words.ends_with("veintiuno")) words.back() = 'a';
  // The hundreds after the last scale word agree too ("doscientas"); those
  // before "mil" or "millones" stay as the rules of the scale words have them.
  std::size_t from = 0;
  // Walks the words one by one and leaves from at the end of the last scale word. In "doscientos
  // mil trescientos" that is just after "mil", so only the last word becomes "trescientas".
  for (std::size_t at = 0; at < words.size();) {
    std::size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    const std::string_view token = std::string_view(words).substr(at, end - at);
    if (token == "mil" || token.starts_with("mill") || token.starts_with("bill")) from = end;
    at = end + 1;
  }
  // Within "ientos" the "o" is at offset 4, and the swap keeps the length, so positions found
  // earlier stay valid. The ending must close a word.
  for (std::size_t at = words.find("ientos", from); at != std::string::npos; at = words.find("ientos", at + 6)) {
    if (at + 6 == words.size() || words[at + 6] == ' ') words[at + 4] = 'a';
  }
  return words;
}

std::span<const std::string_view> feminine_nouns() { return kFeminineNouns; }

std::span<const std::string_view> masculine_nouns() { return kMasculineNouns; }

namespace {

// Above 999 only a final one agrees, as far as the grammars read the count
// and its noun as one.
std::string feminineOne(std::string words) {
  if (words == "uno" || words.ends_with(" uno") || words.ends_with("veintiuno")) words.back() = 'a';
  return words;
}

}  // namespace

// The position of the space equals the number of digits, so three or fewer means a count up to
// 999. "200 personas" gets "doscientas", while "1200 personas" keeps its hundreds as
// number_to_words gives them.
RuleResult with_feminine_noun(std::string_view text) {
  const std::size_t space = text.find(' ');
  const bool belowThousand = space != std::string_view::npos && space <= 3;
  return with_noun(text, kFeminineNouns, belowThousand ? feminine : feminineOne);
}

RuleResult with_masculine_noun(std::string_view text) { return with_noun(text, kMasculineNouns, masculine); }

const number_rules::CardinalLanguage& language() { return kSpanishCardinal; }

// The first reader to answer wins, so the plain cardinal goes before the two forms with letters.
RuleResult parse(std::string_view text) {
  if (RuleResult number = number_rules::read_cardinal(text, kSpanishCardinal)) return number;
  if (RuleResult number = number_rules::read_lettered_number(text, kSpanishCardinal)) return number;
  return number_rules::read_letter_prefixed_number(text, kSpanishCardinal);
}

}  // namespace oskeline::tn::es::cardinal
