/*
 * Turns written dates into spoken ones with the word functions and templates of a language record.
 * The trimmed text is tried as a decade, as a day before a month name, as an English month name
 * before a day, and last as three numbers; a reader that does not recognise the shape returns
 * nothing and the next one gets the same text. The readers that succeed hand a checked day, month
 * and optional year to one composing step. A second entry point reads a day and month after an
 * article. Nothing is kept between calls.
 */
#include "libs/oskeline/src/tn/date_rules.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/spoken_template.h"

#include <algorithm>
#include <vector>

namespace oskeline::tn::date_rules {

// Names are compared with lowered text, so they must stay lower case, and the position plus one is
// the month number. No name is the start of another, so the search order cannot change which one
// matches.
const std::array<std::string_view, 12> ENGLISH_MONTHS = {"january", "february", "march",     "april",
                                                         "may",     "june",     "july",      "august",
                                                         "september", "october", "november", "december"};

namespace {

// The suffix must not be empty: every text ends with the empty suffix, and the loop would not
// finish.
std::string_view stripRepeatedSuffix(std::string_view text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

// Accepts leading zeros ("05" is 5). The range does not depend on the month, so 31 passes whatever
// month stands beside it.
std::optional<std::uint32_t> dayOfMonth(std::string_view text) {
  const std::optional<std::uint32_t> day = digits_value(text);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  return day;
}

std::size_t countOf(std::string_view text, char c) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

// Compares whole names exactly, so the caller passes lowered text. Entry 0 of the table is no
// month, which leaves 0 free to mean that nothing matched.
unsigned europeanMonth(const EuropeanDateLanguage& language, std::string_view name) {
  for (unsigned month = 1; month <= 12; ++month) {
    if (language.month_names[month] == name) return month;
  }
  return 0;
}

// The month indexes the name table directly, so callers must have checked that it is 1 to 12. The
// order of the values is the order in which the templates expect them.
RuleResult europeanComposed(const EuropeanDateLanguage& language, std::uint32_t day, unsigned month,
                            std::optional<std::uint32_t> year) {
  const std::string dayWords = language.day_words(day);
  if (!year) return fill_spoken_template(language.without_year, {dayWords, language.month_names[month]});
  return fill_spoken_template(language.with_year, {dayWords, language.month_names[month], language.words(*year)});
}

// "5. januar 2024", "5 de enero de 2024", "1er mai 2024". Every piece is
// read: a piece that is neither the date's nor a year leaves the text to
// the shorter spans of a sentence, so no word after the date is lost.
RuleResult dayBeforeMonthName(std::string_view trimmed, const EuropeanDateLanguage& language) {
  // Owns the bytes that all the pieces below point into, so it must live until the reading is
  // composed.
  const std::string lowered = text_routines::unicode_lower(trimmed);
  const std::vector<std::string_view> pieces = text_routines::split_white_space(lowered);
  std::string_view dayText;
  std::string_view monthText;
  std::optional<std::string_view> yearPiece;
  switch (language.kind) {
    case EuropeanDateKind::german:
      // The full stop after the day is required, and just one is taken off: "5." gives "5", while
      // "5.." leaves "5." and fails as a day.
      if (pieces.size() < 2 || pieces.size() > 3 || !pieces[0].ends_with('.')) return std::nullopt;
      dayText = pieces[0].substr(0, pieces[0].size() - 1);
      monthText = pieces[1];
      if (pieces.size() == 3) yearPiece = pieces[2];
      break;
    case EuropeanDateKind::spanish:
      // The count is tested before any piece is indexed. Four pieces, as in "5 de enero 2024",
      // match neither form.
      if ((pieces.size() != 3 && pieces.size() != 5) || pieces[1] != "de") return std::nullopt;
      if (pieces.size() == 5 && pieces[3] != "de") return std::nullopt;
      dayText = pieces[0];
      monthText = pieces[2];
      if (pieces.size() == 5) yearPiece = pieces[4];
      break;
    case EuropeanDateKind::french:
      if (pieces.size() < 2 || pieces.size() > 3) return std::nullopt;
      // The longer "eme" has to go before "e": "2eme" becomes "2", whereas taking "e" first would
      // leave "2em", which no later step shortens.
      dayText = stripRepeatedSuffix(stripRepeatedSuffix(stripRepeatedSuffix(pieces[0], "er"), "eme"), "e");
      monthText = pieces[1];
      if (pieces.size() == 3) yearPiece = pieces[2];
      break;
  }
  // German writes "März" with its umlaut, the month names without.
  const unsigned month = europeanMonth(language, language.kind == EuropeanDateKind::german && monthText == "m\u00E4rz"
                                                      ? std::string_view("maerz")
                                                      : monthText);
  const std::optional<std::uint32_t> day = dayOfMonth(dayText);
  if (month == 0 || !day) return std::nullopt;
  if (!yearPiece) return europeanComposed(language, *day, month, std::nullopt);
  // Closing punctuation is allowed on the year alone: "2024." is checked as "2024" and the "." is
  // put back after the reading. A month name with a full stop attached does not match its table
  // entry.
  const std::string_view yearText = strip_trailing_punctuation(*yearPiece);
  if (yearText.size() != 4 || !all_digits(yearText)) return std::nullopt;
  RuleResult spoken = europeanComposed(language, *day, month, digits_value(yearText));
  if (spoken) *spoken += trailing_punctuation(*yearPiece);
  return spoken;
}

RuleResult europeanMonthNameFirst(std::string_view trimmed, const EuropeanDateLanguage& language) {
  const std::optional<MonthNameDate> date = parse_month_name_date(trimmed);
  if (!date) return std::nullopt;
  std::optional<std::uint32_t> year;
  if (date->year) {
    // The parsed year is a run of digits of any length, so it can still be too large for 32 bits;
    // then the whole date is refused rather than read without its year.
    year = digits_value(*date->year);
    if (!year) return std::nullopt;
  }
  RuleResult spoken = europeanComposed(language, date->day, date->month, year);
  if (spoken) *spoken += date->trailing;
  return spoken;
}

RuleResult europeanNumeric(std::string_view trimmed, const EuropeanDateLanguage& language) {
  // Only German takes full stops as separators, so "7.4.2025" is a date there and yields nothing
  // for Spanish or French.
  const auto parts = numeric_split(trimmed, language.kind == EuropeanDateKind::german);
  if (!parts) return std::nullopt;
  // "2025-04-07": the year first, as the international form writes it.
  if ((*parts)[0].size() == 4 && (*parts)[1].size() == 2 && (*parts)[2].size() == 2 &&
      trimmed.find('-') != std::string_view::npos) {
    // For "2025-04-07" the parts are taken from the back: day 7, month 4, year 2025. With slashes
    // the same digits go to the day-first reading below, where 2025 fails as a day.
    const std::optional<std::uint32_t> isoDay = dayOfMonth((*parts)[2]);
    const std::optional<std::uint32_t> isoMonth = digits_value((*parts)[1]);
    const std::optional<std::uint32_t> isoYear = digits_value((*parts)[0]);
    if (!isoDay || !isoMonth || *isoMonth < 1 || *isoMonth > 12 || !isoYear) return std::nullopt;
    return europeanComposed(language, *isoDay, *isoMonth, isoYear);
  }
  const std::optional<std::uint32_t> day = dayOfMonth((*parts)[0]);
  const std::optional<std::uint32_t> month = digits_value((*parts)[1]);
  // A year of two or four digits: "2.4.1" is a version, no date.
  const std::size_t yearDigits = (*parts)[2].size();
  // A two-digit year keeps its own value: "07/04/24" is day 7, month 4 and year 24, with no
  // century added.
  const std::optional<std::uint32_t> year = digits_value((*parts)[2]);
  if (!day || !month || *month < 1 || *month > 12 || !year || (yearDigits != 2 && yearDigits != 4)) {
    return std::nullopt;
  }
  return europeanComposed(language, *day, *month, year);
}

}  // namespace

std::string_view strip_ordinal_suffixes(std::string_view text) {
  // One pass in this order, so a suffix uncovered by a later one stays: "1thst" becomes "1", but
  // "1stth" becomes "1st".
  for (const std::string_view suffix : {"st", "nd", "rd", "th"}) text = stripRepeatedSuffix(text, suffix);
  return text;
}

std::string_view strip_trailing_punctuation(std::string_view text) {
  // The emptiness test must come first, since an empty view has no last character. Text made up of
  // these marks alone ends up empty.
  while (!text.empty() && std::string_view(",.!?").find(text.back()) != std::string_view::npos) {
    text.remove_suffix(1);
  }
  return text;
}

std::string_view trailing_punctuation(std::string_view text) {
  // The stripped text is a prefix of the input, so its length is where the tail begins: for
  // "2024.!" that is 4, and the tail is ".!".
  return text.substr(strip_trailing_punctuation(text).size());
}

// The emptiness test is needed because the shared routine accepts empty text; it is what turns
// down the missing third number of "5/4/".
bool all_digits(std::string_view text) { return !text.empty() && text_routines::all_ascii_digits(text); }

std::optional<std::uint32_t> digits_value(std::string_view text) {
  // Checked before parsing because the parser would also take a leading "+", which is no part of a
  // date. A number above 4294967295 passes this test and fails in the parse.
  if (!all_digits(text)) return std::nullopt;
  return text_routines::parse_u32(text);
}

std::optional<std::uint32_t> decade_value(std::string_view trimmed) {
  // The length test guards the index behind it. The text arrives here as typed, so "1990S" is no
  // decade; "1995s" and "0990s" fail on the value below.
  if (trimmed.size() != 5 || trimmed[4] != 's') return std::nullopt;
  const std::optional<std::uint32_t> value = digits_value(trimmed.substr(0, 4));
  if (!value || *value < 1000 || *value % 10 != 0) return std::nullopt;
  return value;
}

std::optional<MonthNameDate> parse_month_name_date(std::string_view trimmed) {
  // Every view in this function points into this local string, which is why the result holds its
  // year and trailing marks as strings of their own.
  const std::string lowered = text_routines::unicode_lower(trimmed);
  const std::string_view text = lowered;
  unsigned month = 0;
  std::string_view rest;
  for (unsigned index = 0; index < ENGLISH_MONTHS.size(); ++index) {
    const std::string_view name = ENGLISH_MONTHS[index];
    if (!text.starts_with(name)) continue;
    const std::string_view after = text.substr(name.size());
    // The name must end at a space, a comma or the end of the text, so "mayor 5" does not count as
    // "may".
    if (!after.empty() && after.front() != ' ' && after.front() != ',') continue;
    month = index + 1;
    rest = after;
    break;
  }
  if (month == 0 || rest.empty()) return std::nullopt;
  const std::size_t start = rest.find_first_not_of(", ");
  if (start == std::string_view::npos) return std::nullopt;
  rest = rest.substr(start);

  std::string_view dayPiece = rest;
  std::optional<std::string_view> yearPiece;
  // The comma behind the day, kept when nothing follows it.
  std::string_view comma;
  // For "15, 2024" the day is "15" and the year "2024". For "15," the year piece is present but
  // empty, which later sends the comma into the trailing text.
  if (const auto split = text_routines::split_at_first(rest, U',')) {
    dayPiece = split->first;
    yearPiece = text_routines::trim(split->second);
    comma = ",";
  } else {
    // Without a comma the year must have exactly four digits. Otherwise the day piece stays the
    // whole rest, such as "15 people", and fails as a day below.
    const std::vector<std::string_view> parts = text_routines::split_bounded(rest, U' ', 2);
    if (parts.size() == 2 && all_digits(strip_ordinal_suffixes(parts[0]))) {
      const std::string_view year = strip_trailing_punctuation(parts[1]);
      if (year.size() == 4 && all_digits(year)) {
        dayPiece = parts[0];
        yearPiece = parts[1];
      }
    }
  }
  const std::optional<std::uint32_t> day =
      dayOfMonth(strip_ordinal_suffixes(text_routines::trim(dayPiece)));
  if (!day) return std::nullopt;
  MonthNameDate date{month, *day, std::nullopt, {}};
  if (yearPiece) {
    const std::string_view year = strip_trailing_punctuation(text_routines::trim(*yearPiece));
    // Words after the day are the sentence's, never the date's.
    if (!year.empty() && !all_digits(year)) return std::nullopt;
    // Only the comma branch can get here, as the other one requires four digits. "august 15,!"
    // therefore keeps ",!" behind the reading, while with a year the comma is dropped.
    if (year.empty()) {
      date.trailing = std::string(comma) + std::string(text_routines::trim(*yearPiece));
    } else {
      date.year = std::string(year);
      date.trailing = std::string(trailing_punctuation(text_routines::trim(*yearPiece)));
    }
  }
  return date;
}

std::optional<std::array<std::string_view, 3>> numeric_split(std::string_view trimmed, bool full_stops) {
  char32_t separator = 0;
  // The count must be exact for full stops and hyphens. A slash only has to be present: "1/2/3/4"
  // leaves "3/4" as the third piece, which is not all digits, and "24/12" gives two pieces, so
  // both fail. The returned views point into the caller's text.
  if (full_stops && countOf(trimmed, '.') == 2) {
    separator = U'.';
  } else if (trimmed.find('/') != std::string_view::npos) {
    separator = U'/';
  } else if (countOf(trimmed, '-') == 2) {
    separator = U'-';
  } else {
    return std::nullopt;
  }
  const std::vector<std::string_view> parts = text_routines::split_bounded(trimmed, separator, 3);
  if (parts.size() != 3) return std::nullopt;
  for (const std::string_view part : parts) {
    if (!all_digits(part)) return std::nullopt;
  }
  return std::array<std::string_view, 3>{parts[0], parts[1], parts[2]};
}

RuleResult read_european_date(std::string_view text, const EuropeanDateLanguage& language) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // A recognised decade is final: its result is returned as it is, and the date readers are not
  // tried.
  if (const std::optional<std::uint32_t> decade = decade_value(trimmed)) {
    return fill_spoken_template(language.decade, {language.words(*decade)});
  }
  if (RuleResult spoken = dayBeforeMonthName(trimmed, language)) return spoken;
  if (RuleResult spoken = europeanMonthNameFirst(trimmed, language)) return spoken;
  return europeanNumeric(trimmed, language);
}

std::optional<std::pair<std::uint32_t, unsigned>> day_slash_month(std::string_view text) {
  const std::size_t slash = text.find('/');
  // One or two characters are allowed on each side. The subtraction cannot wrap, because a slash
  // that was found lies before the end of the text.
  if (slash == std::string_view::npos || slash == 0 || slash > 2 || text.size() - slash - 1 == 0 ||
      text.size() - slash - 1 > 2) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> day = dayOfMonth(text.substr(0, slash));
  // The day comes first, so "24/12" is day 24 of month 12, and "12/24" fails because 24 is no
  // month.
  const std::optional<std::uint32_t> month = digits_value(text.substr(slash + 1));
  if (!day || !month || *month < 1 || *month > 12) return std::nullopt;
  return std::pair{*day, static_cast<unsigned>(*month)};
}

RuleResult read_day_month_after_article(std::string_view text, const EuropeanDateLanguage& language,
                                        std::span<const std::string_view> articles) {
  text = text_routines::trim(text);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view article = text.substr(0, space);
  // The comparison is exact, including case, so the list must hold each spelling that should
  // count. The word is repeated in the result as it was written.
  if (std::find(articles.begin(), articles.end(), article) == articles.end()) return std::nullopt;
  // Trimming again allows several spaces after the article, since the cut was made at the first
  // one.
  const auto date = day_slash_month(text_routines::trim(text.substr(space + 1)));
  if (!date) return std::nullopt;
  return std::string(article) + " " + *europeanComposed(language, date->first, date->second, std::nullopt);
}

}  // namespace oskeline::tn::date_rules
