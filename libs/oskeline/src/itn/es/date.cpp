/*
 * Rewrites a spoken Spanish date with digits by trying four forms in turn: a century, a year
 * before Christ, a full date, and a day with its month. `parse` lowers and trims the text once and
 * hands each form a view into that copy; the first form that answers wins. Number words go through
 * the shared cardinal reader, and a form gives nothing when a number it needs cannot be read.
 */
#include "libs/oskeline/src/itn/es/date.h"

#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/itn/es/phrase_pieces.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

namespace oskeline::itn::es::date {

namespace {

using text_routines::trim;

constexpr auto MONTHS = std::to_array<std::string_view>({"enero", "febrero", "marzo", "abril", "mayo", "junio",
                                                         "julio", "agosto", "septiembre", "octubre", "noviembre",
                                                         "diciembre"});

constexpr auto WEEKDAYS =
    std::to_array<std::string_view>({"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"});

// Descending order, with the subtractive pairs as steps of their own, lets the greedy loop in
// `spanishRoman` write 9 as IX and not as VIIII.
constexpr auto ROMAN_NUMERALS = std::to_array<std::pair<int, std::string_view>>({
    {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
    {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"},
});

// The words for day one are matched whole first, ordinals included, so "primero" gives 1; any
// other day goes to the number reader.
std::optional<__int128> read_day(std::string_view raw) {
  const std::string_view words = trim(raw);
  for (const std::string_view one : {"un", "uno", "una", "primer", "primero"}) {
    if (words == one) return 1;
  }
  return cardinal::words_to_number(words);
}

// Takes each step as often as it fits: 1999 uses 1000, 900, 90 and 9 and gives MCMXCIX.
std::string spanishRoman(int value) {
  std::string out;
  for (const auto& [step, numeral] : ROMAN_NUMERALS) {
    for (; value >= step; value -= step) out += numeral;
  }
  return out;
}

RuleResult spanishCentury(std::string_view text) {
  if (text.size() < 6 || !text.starts_with("siglo ")) return std::nullopt;
  const std::optional<__int128> century = cardinal::words_to_number(text.substr(6));
  // 4000 would need M four times, so 3999 is the upper bound; the check also keeps the cast to int
  // below exact.
  if (!century || *century < 1 || *century > 3999) return std::nullopt;
  return fmt::format("siglo {}", text_routines::ascii_lower(spanishRoman(static_cast<int>(*century))));
}

RuleResult spanishBeforeChrist(std::string_view text) {
  constexpr std::string_view ending = " antes de cristo";
  if (text.size() <= 15 || !text.ends_with(ending)) return std::nullopt;
  const std::optional<__int128> year = cardinal::words_to_number(trim(text.substr(0, text.size() - ending.size())));
  if (!year) return std::nullopt;
  return fmt::format("{} a. c.", *year);
}

// "<day> de <month> de <year>"; only the first month found is tried.
RuleResult spanishFullDate(std::string_view text) {
  for (const std::string_view month : MONTHS) {
    const std::size_t found = phrase_pieces::find_framed(text, " de ", month, " de ");
    if (found == std::string_view::npos) continue;
    const std::optional<__int128> day = read_day(text.substr(0, found));
    // The 8 is the two " de " frames of four bytes each: in "cinco de mayo de dos mil" the match
    // is at 5, so the year starts at 5 + 4 + 8 = 17.
    const std::optional<__int128> year = cardinal::words_to_number(text.substr(found + month.size() + 8));
    if (!day || !year) return std::nullopt;
    return fmt::format("{} de {} de {}", *day, month, *year);
  }
  return std::nullopt;
}

// "[el | weekday] <day> de <month>".
RuleResult spanishDayAndMonth(std::string_view text) {
  for (const std::string_view month : MONTHS) {
    const std::optional<std::string_view> before = phrase_pieces::before_ending(text, {" de ", month});
    if (!before) continue;
    std::string_view rest = trim(*before);
    std::optional<std::string_view> prefix;
    // The article or weekday is cut off before the day is read, as the number reader rejects words
    // it does not know, and is put back in the answer: "el primero de mayo" gives "el 1 de mayo".
    if (rest.starts_with("el ")) {
      prefix = "el";
      rest = trim(rest.substr(3));
    } else {
      for (const std::string_view weekday : WEEKDAYS) {
        if (rest.starts_with(weekday)) {
          prefix = weekday;
          rest = trim(rest.substr(weekday.size()));
          break;
        }
      }
    }
    const std::optional<__int128> day = read_day(rest);
    if (!day) return std::nullopt;
    if (prefix) return fmt::format("{} {} de {}", *prefix, *day, month);
    return fmt::format("{} de {}", *day, month);
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view span) {
  // Unicode lowering is needed for accented capitals: "MIÉRCOLES" must become the table's
  // "miércoles".
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = trim(lowered);
  for (const Rule form : {spanishCentury, spanishBeforeChrist, spanishFullDate, spanishDayAndMonth}) {
    if (RuleResult answer = form(text)) return answer;
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::es::date
