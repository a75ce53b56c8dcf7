/*
 * Writes spoken German dates with a day number, a short month name and a year in digits. parse
 * lowers and trims the span, then tries day with month and year, day with month, month with year,
 * a decade, and last a year alone; the first form that reads wins. Days and years are both read by
 * the cardinal number reader, with the ordinal ending cut off first and the range checked here.
 */
#include "libs/oskeline/src/itn/de/date.h"

#include "libs/oskeline/src/itn/de/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

namespace oskeline::itn::de::date {

namespace {

// In calendar order: a text naming two months is read at the earlier one.
constexpr auto MONTHS = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"januar", "Jan."},
    {"februar", "Feb."},
    {"märz", "Mär."},
    {"april", "Apr."},
    {"mai", "Mai"},
    {"juni", "Jun."},
    {"juli", "Jul."},
    {"august", "Aug."},
    {"september", "Sep."},
    {"oktober", "Okt."},
    {"november", "Nov."},
    {"dezember", "Dez."},
});

// Matched as endings and copied to the output as words; only the number before them becomes
// digits.
constexpr auto kGermanDecades = std::to_array<std::string_view>(
    {"achtziger", "siebziger", "sechziger", "fünfziger", "vierziger", "dreißiger", "zwanziger", "neunziger"});

// Tried in this order; unlike the ordinal rule, the day takes "sten" and
// "ten" ("am dritten").
constexpr auto kGermanDayEndings =
    std::to_array<std::string_view>({"ster", "sten", "stem", "stes", "ste", "ter", "ten", "tem", "tes", "te"});

using text_routines::trim;

// Repairs what is left once an ending is cut: "erster" without "ster" is "er", "dritter" without
// "ter" is "drit". Only a whole stem is matched; others go to the number reader unchanged.
std::string_view fixGermanDayStem(std::string_view stem) {
  if (stem == "er" || stem == "ers") return "eins";
  if (stem == "ach") return "acht";
  if (stem == "drit") return "drei";
  if (stem == "sieb") return "sieben";
  return stem;
}

// A spoken year: a number from 1000 to 9999, or a pair of a number from 10
// to 99 and one below 100 ("neunzehn neunzig", "neunzehnneunzig").
std::optional<__int128> read_year(std::string_view text) {
  const std::optional<__int128> whole = cardinal::words_to_number(text);
  // The reader adds plain words up, so "zwanzig zwanzig" comes out as 40, misses this range and
  // goes on to the pair reading, 20 * 100 + 20 = 2020.
  if (whole && *whole >= 1000 && *whole <= 9999) return whole;
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  // Declared out here because parts may hold views into it.
  std::string decomposed;
  std::vector<std::string_view> parts;
  if (words.size() == 1) {
    decomposed = cardinal::decompose_compound(words[0]);
    parts = text_routines::split_white_space(decomposed);
  } else if (words.size() == 2) {
    // Two words are taken unsplit, so the second may be a compound: "neunzehn fünfundachtzig" is
    // 1985. Run together, the same words split into four parts and give nothing.
    parts = words;
  }
  if (parts.size() != 2) return std::nullopt;
  const std::optional<__int128> century = cardinal::words_to_number(parts[0]);
  const std::optional<__int128> rest = cardinal::words_to_number(parts[1]);
  if (!century || *century < 10 || *century > 99 || !rest || *rest >= 100) return std::nullopt;
  return *century * 100 + *rest;
}

// The value of a spoken day ordinal; the caller checks its range.
std::optional<__int128> read_day_ordinal(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  for (const std::string_view ending : kGermanDayEndings) {
    if (!text.ends_with(ending)) continue;
    const std::string_view stem = fixGermanDayStem(text.substr(0, text.size() - ending.size()));
    // An ending whose stem does not read is passed over for a later one: "sechster" leaves "sech"
    // after "ster", then "sechs" after "ter".
    if (const std::optional<__int128> value = cardinal::words_to_number(stem)) return value;
  }
  return std::nullopt;
}

std::optional<__int128> readGermanDay(std::string_view text) {
  const std::optional<__int128> day = read_day_ordinal(text);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  return day;
}

// "dritter mai zweitausendzwanzig".
RuleResult dayMonthYear(std::string_view text) {
  for (const auto& [spoken, written] : MONTHS) {
    const std::size_t found = text.find(spoken);
    if (found == std::string_view::npos) continue;
    const std::optional<__int128> day = readGermanDay(trim(text.substr(0, found)));
    const std::string_view after = trim(text.substr(found + spoken.size()));
    // The first month found settles the answer. With no day before it or nothing after it, the
    // text is left to the shorter forms in parse.
    if (!day || after.empty()) return std::nullopt;
    const std::optional<__int128> year = read_year(after);
    if (!year) return std::nullopt;
    return fmt::format("{}. {} {}", *day, written, *year);
  }
  return std::nullopt;
}

// "dritter mai".
RuleResult dayMonth(std::string_view text) {
  for (const auto& [spoken, written] : MONTHS) {
    if (!text.ends_with(spoken)) continue;
    const std::optional<__int128> day = readGermanDay(trim(text.substr(0, text.size() - spoken.size())));
    if (!day) return std::nullopt;
    return fmt::format("{}. {}", *day, written);
  }
  return std::nullopt;
}

// "mai zweitausendzwanzig".
RuleResult monthYear(std::string_view text) {
  for (const auto& [spoken, written] : MONTHS) {
    if (!text.starts_with(spoken)) continue;
    const std::string_view rest = trim(text.substr(spoken.size()));
    if (rest.empty()) continue;
    // Month and year have to be separate words here; a year glued to the month is refused.
    if (text.find(' ') == std::string_view::npos) return std::nullopt;
    const std::optional<__int128> year = read_year(rest);
    if (!year) return std::nullopt;
    return fmt::format("{} {}", written, *year);
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = trim(lowered);
  // The fullest form goes first. "mai zweitausendzwanzig" fails it for want of a day, does not end
  // in a month, and so reaches monthYear.
  if (RuleResult answer = dayMonthYear(text)) return answer;
  if (RuleResult answer = dayMonth(text)) return answer;
  if (RuleResult answer = monthYear(text)) return answer;
  if (text.ends_with("er") && text.size() > 8) {
    for (const std::string_view decade : kGermanDecades) {
      if (!text.ends_with(decade)) continue;
      // A decade whose number does not read is no year either.
      const std::string_view number = trim(text.substr(0, text.size() - decade.size()));
      if (number.empty()) return std::nullopt;
      // The number is not held to the year range: "neunzehnhundert achtziger" gives "1900
      // achtziger".
      const std::optional<__int128> value = cardinal::words_to_number(number);
      if (!value) return std::nullopt;
      return fmt::format("{} {}", *value, decade);
    }
  }
  // Any number from 1000 to 9999 is taken as a year, so "zwei tausend" already gets its digits
  // here.
  if (const std::optional<__int128> year = read_year(text)) return fmt::format("{}", *year);
  return std::nullopt;
}

}  // namespace oskeline::itn::de::date
