/*
 * Turns a whole English phrase that spells a date into its written form, or gives nothing. The
 * entry point trims and lowers the text once, then offers it to one reader per date shape in a
 * fixed order; the first answer wins, and a reader that gives nothing passes the text on. Matching
 * is done on the lowered words, while the month is taken from the typed text to keep its case.
 * Quarters, month dates and bare years share one year reader, which leans on the cardinal number
 * reader. The only shared state is constant tables.
 */
#include "libs/oskeline/src/itn/en/date.h"

#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/itn/en/ordinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace oskeline::itn::en::date {

namespace {

using Year = std::optional<__int128>;
using DateWords = std::vector<std::string_view>;

constexpr std::pair<std::string_view, std::string_view> kQuarters[] = {
    {"first quarter of ", "Q1"},
    {"second quarter of ", "Q2"},
    {"third quarter of ", "Q3"},
    {"fourth quarter of ", "Q4"},
};
// The leading space makes the era a word of its own with something before it, so a lone "bc"
// matches none of these.
constexpr std::string_view kEras[] = {" b c", " bc", " a d", " ad"};
constexpr std::pair<std::string_view, int> kDecades[] = {
    {"twenties", 20}, {"thirties", 30}, {"forties", 40},   {"fifties", 50},
    {"sixties", 60},  {"seventies", 70}, {"eighties", 80}, {"nineties", 90},
};
// The century before a decade word, as its two leading digits.
constexpr std::pair<std::string_view, int> kDecadeCenturies[] = {
    {"ten", 10},     {"eleven", 11},    {"twelve", 12},   {"thirteen", 13},
    {"fourteen", 14}, {"fifteen", 15},   {"sixteen", 16},  {"seventeen", 17},
    {"eighteen", 18}, {"nineteen", 19},  {"twenty", 20},   {"twenty one", 21},
};
// Full hundreds to add to, unlike the leading digits of the decade table: here "nineteen" is 1900,
// so "nineteen eighty four" is 1900 + 84.
constexpr std::pair<std::string_view, int> kYearCenturies[] = {
    {"eleven", 1100},   {"twelve", 1200},    {"thirteen", 1300}, {"fourteen", 1400}, {"fifteen", 1500},
    {"sixteen", 1600},  {"seventeen", 1700}, {"eighteen", 1800}, {"nineteen", 1900}, {"twenty", 2000},
};
constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};
constexpr std::string_view kTeenWords[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                           "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::string_view kTensWords[] = {"twenty", "thirty",  "forty",  "fifty",
                                           "sixty",  "seventy", "eighty", "ninety"};
constexpr std::string_view kUnitWords[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

template <typename List>
bool dateListHas(const List& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

template <typename Pairs>
std::optional<int> datePairValue(const Pairs& pairs, std::string_view word) {
  for (const auto& [key, value] : pairs) {
    if (key == word) return value;
  }
  return std::nullopt;
}

// "ten" is shut out, so a bare "ten twenty" is not taken for a year.
bool yearOpening(std::string_view word) { return word != "ten" && dateListHas(kTeenWords, word); }

// Signed overflow is undefined behaviour, so the sum is checked, and one that does not fit gives
// nothing.
std::optional<__int128> dateSum(__int128 a, __int128 b) {
  __int128 sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// The result owns its text, so a caller that keeps a view of it must keep the string as well. The
// start may not exceed the word count, which the callers check beforehand.
std::string joinedFrom(const DateWords& words, std::size_t first) {
  return text_routines::join_words(std::span(words).subspan(first));
}

// The ASCII digits of a written ordinal ("21st" gives "21").
std::string ordinalDigits(std::string_view written) {
  std::string digits;
  for (const char c : written) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

std::optional<std::string_view> month_name(std::string_view word) {
  for (const std::string_view month : kMonths) {
    if (month == word) return month;
  }
  return std::nullopt;
}

// Tries three readings in turn: a "two thousand" or "one thousand" opening, a century word with
// the years after it, and last the whole phrase as one number. A thousand opening settles the
// matter: if its rest does not fit, the later readings are not tried.
Year parse_year(std::string_view text) {
  const DateWords words = text_routines::split_white_space(text);
  if (words.empty()) return std::nullopt;
  if (text.size() >= 12 && text.starts_with("two thousand")) {
    // The 12 skips "two thousand". A joining "and" is then dropped, so "two thousand and five"
    // leaves "five" and gives 2005.
    std::string_view rest = text_routines::trim(text.substr(12));
    while (rest.starts_with("and ")) rest.remove_prefix(4);
    rest = text_routines::trim(rest);
    if (rest.empty()) return 2000;
    // A year of the millennium: "two thousand million" is no year.
    const auto added = cardinal::words_to_number(rest);
    return added && *added < 1000 ? dateSum(2000, *added) : std::nullopt;
  }
  if (text.size() >= 12 && text.starts_with("one thousand")) {
    const std::string_view rest = text_routines::trim(text.substr(12));
    if (rest.empty()) return 1000;
    const auto added = cardinal::words_to_number(rest);
    return added && *added < 1000 ? dateSum(1000, *added) : std::nullopt;
  }
  const auto century = words.size() >= 2 ? datePairValue(kYearCenturies, words[0]) : std::nullopt;
  // "twenty" and one unit word is the number 21 to 29, no year ("june
  // twenty five" is no date; "twenty oh five" still is 2005).
  const bool twentyAndUnit = words.size() == 2 && words[0] == "twenty" && dateListHas(kUnitWords, words[1]);
  if (century && !twentyAndUnit) {
    const std::string rest = joinedFrom(words, 1);
    const std::string_view r = rest;
    // A spoken zero before the unit: "nineteen oh five" reads "five" and gives 1905. The offset of
    // 3 or 2 skips the zero word and its space.
    if (r.starts_with("oh ") || r.starts_with("o ")) {
      const auto added = cardinal::words_to_number(r.substr(r.starts_with("oh ") ? 3 : 2));
      return added ? dateSum(*century, *added) : std::nullopt;
    }
    // A rest of 100 or more does not fit inside a century and goes on to the whole reading:
    // "twenty thousand" must not become 2000 plus something.
    if (const auto added = cardinal::words_to_number(r); added && *added < 100) return *century + *added;
  }
  const auto whole = cardinal::words_to_number(text);
  // As one plain number, only 100 to 9999 counts as a year; "twenty five" arrives here as 25 and
  // is refused.
  if (whole && *whole >= 100 && *whole <= 9999) return whole;
  return std::nullopt;
}

RuleResult quarterDate(std::string_view s) {
  // The shortest prefix, "first quarter of ", has 17 characters, so a shorter text can match none.
  if (s.size() < 17) return std::nullopt;
  for (const auto& [prefix, label] : kQuarters) {
    if (!s.starts_with(prefix)) continue;
    // The prefix has settled the quarter, and the rest must be a year in full: "third quarter of
    // twenty ten" gives "Q3 2010".
    const Year year = parse_year(s.substr(prefix.size()));
    if (!year) return std::nullopt;
    return fmt::format("{} {}", label, *year);
  }
  return std::nullopt;
}

RuleResult eraDate(std::string_view s) {
  const auto era = std::find_if(std::begin(kEras), std::end(kEras), [&](std::string_view e) { return s.ends_with(e); });
  if (era == std::end(kEras)) return std::nullopt;
  const std::string_view p = s.substr(0, s.size() - era->size());
  const DateWords words = text_routines::split_white_space(p);
  Year year;
  if (words.size() >= 2) {
    const auto first = cardinal::words_to_number(words[0]);
    const auto rest = cardinal::words_to_number(joinedFrom(words, 1));
    if (first && *first >= 1 && *first <= 99 && rest && *rest <= 99) year = *first * 100 + *rest;
  }
  // The phrase as one number, for a single word or when the two-part reading above gave nothing.
  if (!year) year = cardinal::words_to_number(p);
  if (!year) return std::nullopt;
  std::string written;
  // Drops the spaces and raises the letters, so " b c" and " bc" both end as "BC". The arithmetic
  // holds only for a to z, which is all the era table has besides spaces.
  for (const char c : *era) {
    if (c != ' ') written += static_cast<char>(c - 'a' + 'A');
  }
  return fmt::format("{}{}", *year, written);
}

// The decade word must end the text, and what stands before it must be empty or exactly a century
// from the table: "eighties" gives "80s", "nineteen eighties" joins 19 and 80 to "1980s", and
// anything else gives nothing.
RuleResult decadeDate(std::string_view s) {
  for (const auto& [word, value] : kDecades) {
    if (!s.ends_with(word)) continue;
    const std::string_view p = text_routines::trim(s.substr(0, s.size() - word.size()));
    if (p.empty()) return fmt::format("{}s", value);
    if (const auto century = datePairValue(kDecadeCenturies, p)) return fmt::format("{}{}s", *century, value);
    return std::nullopt;
  }
  return std::nullopt;
}

// "the <ordinal> of <month> [year]"; the month keeps its typed case.
RuleResult dayFirstDate(std::string_view s, std::string_view trimmed) {
  if (!s.starts_with("the ")) return std::nullopt;
  const std::string_view after = s.substr(4);
  const std::size_t of = after.find(" of ");
  if (of == std::string_view::npos) return std::nullopt;
  const RuleResult ordinal = ordinal::parse(after.substr(0, of));
  if (!ordinal) return std::nullopt;
  const std::string day = ordinalDigits(*ordinal);
  const DateWords rest = text_routines::split_white_space(after.substr(of + 4));
  if (rest.empty() || !month_name(rest[0])) return std::nullopt;
  std::string month(rest[0]);
  // The words in rest are lowered, so the typed text is searched for the first word that lowers to
  // the same month: "the first of June" keeps "June". Without a match the lowered month stands.
  for (const std::string_view typed : text_routines::split_white_space(trimmed)) {
    if (text_routines::unicode_lower(typed) == rest[0]) {
      month = typed;
      break;
    }
  }
  if (rest.size() == 1) return fmt::format("{} {}", day, month);
  const Year year = parse_year(joinedFrom(rest, 1));
  if (!year) return std::nullopt;
  return fmt::format("{} {} {}", day, month, *year);
}

// "<month> <year>".
RuleResult monthYearDate(const DateWords& words, std::string_view month) {
  if (words.size() < 2 || !month_name(words[0])) return std::nullopt;
  const Year year = parse_year(joinedFrom(words, 1));
  if (!year) return std::nullopt;
  return fmt::format("{} {}", month, *year);
}

// "<month> <day> [year]", the day an ordinal of up to three words or a
// number from 1 to 31.
RuleResult monthDayDate(const DateWords& words, std::string_view month) {
  const std::size_t n = words.size();
  if (n < 2 || !month_name(words[0])) return std::nullopt;
  // Here k is the index just past the ordinal, so one to three words are tried, shortest first. An
  // ordinal that uses up the text ends the date; otherwise the words from k on must be a year, or
  // a longer ordinal is tried.
  for (std::size_t k = 2; k <= std::min<std::size_t>(n, 4); ++k) {
    const RuleResult ordinal = ordinal::parse(text_routines::join_words(std::span(words).subspan(1, k - 1)));
    if (!ordinal) continue;
    const std::string day = ordinalDigits(*ordinal);
    if (k == n) return fmt::format("{} {}", month, day);
    if (const Year year = parse_year(joinedFrom(words, k))) return fmt::format("{} {} {}", month, day, *year);
  }
  // With no ordinal, the day is a single number word and all words after it are the year: "june
  // five twenty ten" gives day 5 and year 2010.
  const auto day = cardinal::words_to_number(words[1]);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  if (n == 2) return fmt::format("{} {}", month, *day);
  const Year year = parse_year(joinedFrom(words, 2));
  if (!year) return std::nullopt;
  return fmt::format("{} {} {}", month, *day, *year);
}

// Checks the shape before the value, because parse_year alone also accepts plain numbers such as
// "five hundred", which without a month or quarter beside them are no date.
RuleResult bareYear(std::string_view s, const DateWords& words) {
  bool yearShape = false;
  if (s.size() >= 12 && (s.starts_with("two thousand") || s.starts_with("one thousand"))) {
    yearShape = true;
  } else if (words.size() == 2) {
    // Two words need a ten-to-nineteen or tens word second: "nineteen eighty" passes, "nineteen
    // five" does not.
    yearShape = (words[0] == "twenty" && (dateListHas(kTeenWords, words[1]) || dateListHas(kTensWords, words[1]))) ||
                (yearOpening(words[0]) && (dateListHas(kTeenWords, words[1]) || dateListHas(kTensWords, words[1])));
  } else if (words.size() >= 3) {
    // With three words or more the opening word is enough here, since parse_year still has to read
    // the whole text.
    yearShape = yearOpening(words[0]) || words[0] == "twenty";
  }
  if (!yearShape) return std::nullopt;
  const Year year = parse_year(s);
  if (!year) return std::nullopt;
  return fmt::format("{}", *year);
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  // This string must outlive s and the words split from it, which are views into it.
  const std::string lowered = text_routines::unicode_lower(trimmed);
  const std::string_view s = lowered;
  if (RuleResult answer = quarterDate(s)) return answer;
  if (RuleResult answer = eraDate(s)) return answer;
  if (RuleResult answer = decadeDate(s)) return answer;
  if (RuleResult answer = dayFirstDate(s, trimmed)) return answer;
  const DateWords words = text_routines::split_white_space(s);
  const DateWords typedWords = text_routines::split_white_space(trimmed);
  // The typed first word, used only for output, while the lowered words decide whether it is a
  // month. Empty text has no first word; the readers below then find too few words and give
  // nothing.
  const std::string_view month = typedWords.empty() ? std::string_view() : typedWords[0];
  // The year reading comes before the day reading, so "june two thousand" becomes "june 2000"
  // before "two" can be tried as a day.
  if (RuleResult answer = monthYearDate(words, month)) return answer;
  if (RuleResult answer = monthDayDate(words, month)) return answer;
  return bareYear(s, words);
}

}  // namespace oskeline::itn::en::date
