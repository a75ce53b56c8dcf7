/*
 * Writes a spoken French date as day, month and, if said, year. parse uses a month name as the
 * divider: the words before it must be the day, and the words after it the year. When either part
 * can't be read, frenchDayBeforeLastMonth makes a second, stricter attempt and its answer is
 * final.
 */
#include "libs/oskeline/src/itn/fr/date.h"

#include "libs/oskeline/src/itn/fr/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>

namespace oskeline::itn::fr::date {

namespace {

// Matched and written exactly so, with their accents.
constexpr auto MONTHS = std::to_array<std::string_view>({"janvier", "février", "mars", "avril", "mai", "juin",
                                                         "juillet", "août", "septembre", "octobre", "novembre",
                                                         "décembre"});

using text_routines::trim;

std::optional<std::string> readFrenchDay(std::string_view words) {
  // The first of the month is written as 1 with a raised "er"; other days become plain digits.
  if (words == "premier" || words == "première") return "1\u1D49\u02B3";
  const std::optional<__int128> day = cardinal::words_to_number(words);
  if (!day) return std::nullopt;
  return fmt::format("{}", *day);
}

// Counts matches that don't overlap. `part` must not be empty, or the search would never move
// forward.
std::size_t countFrench(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t found = text.find(part); found != std::string_view::npos;
       found = text.find(part, found + part.size())) {
    ++count;
  }
  return count;
}

// A month said once, at the very end, after a readable day.
RuleResult frenchDayBeforeLastMonth(std::string_view text) {
  for (const std::string_view month : MONTHS) {
    if (!text.ends_with(month) || countFrench(text, month) != 1) continue;
    const std::optional<std::string> day = readFrenchDay(trim(text.substr(0, text.size() - month.size())));
    if (!day) return std::nullopt;
    return fmt::format("{} {}", *day, month);
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = trim(lowered);
  // Months are tried in calendar order, not in the order spoken, and the first one found decides
  // the result.
  for (const std::string_view month : MONTHS) {
    const std::size_t found = text.find(month);
    if (found == std::string_view::npos) continue;
    const std::optional<std::string> day = readFrenchDay(trim(text.substr(0, found)));
    if (!day) return frenchDayBeforeLastMonth(text);
    const std::string_view yearWords = trim(text.substr(found + month.size()));
    // Tested before the year is read, because words_to_number gives nothing for an empty text and
    // a missing year would look like a bad one.
    if (yearWords.empty()) return fmt::format("{} {}", *day, month);
    const std::optional<__int128> year = cardinal::words_to_number(yearWords);
    if (!year) return frenchDayBeforeLastMonth(text);
    // "quatorze juillet deux mille vingt-quatre" gives 14, "juillet" and 2000 + 24, written "14
    // juillet 2024".
    return fmt::format("{} {} {}", *day, month, *year);
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::fr::date
