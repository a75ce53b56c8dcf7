/*
 * Turns written dates, decades, quarters, era years and bare years into spoken words. The entry
 * point trims the text and tries one reader after another, from decades to bare years, and the
 * first that answers wins; a reader that meets a piece out of shape or range gives nothing, so the
 * next one sees the same text. The readers share the helpers for month names, days and ordinals,
 * and years mostly go through one year reading. The tables are constant and no state is kept
 * between calls.
 */
#include "libs/oskeline/src/tn/en/date.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"

namespace oskeline::tn::en::date {

namespace {

constexpr std::array<std::string_view, 12> kEnglishMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december",
};

// The forms are lower case and without a full stop, because the lookup lower-cases the piece and
// strips its final stops before it compares.
constexpr std::pair<std::string_view, std::uint32_t> kEnglishMonthForms[] = {
    {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2},  {"mar", 3},  {"march", 3},
    {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},       {"june", 6}, {"jul", 7},
    {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},       {"sept", 9}, {"september", 9},
    {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12}, {"december", 12},
};

constexpr std::array<std::string_view, 31> kEnglishDayOrdinals = {
    "first",         "second",       "third",         "fourth",       "fifth",        "sixth",          "seventh",
    "eighth",        "ninth",        "tenth",         "eleventh",     "twelfth",      "thirteenth",     "fourteenth",
    "fifteenth",     "sixteenth",    "seventeenth",   "eighteenth",   "nineteenth",   "twentieth",      "twenty first",
    "twenty second", "twenty third", "twenty fourth", "twenty fifth", "twenty sixth", "twenty seventh", "twenty eighth",
    "twenty ninth",  "thirtieth",    "thirty first",
};

// These are the words a round year can end in: "ninety" for 1990, "hundred" for 1900, "thousand"
// for 2000. Only that last word takes the plural.
constexpr std::pair<std::string_view, std::string_view> kEnglishDecadePlurals[] = {
    {"ten", "tens"},        {"twenty", "twenties"},  {"thirty", "thirties"},    {"forty", "forties"},
    {"fifty", "fifties"},   {"sixty", "sixties"},    {"seventy", "seventies"},  {"eighty", "eighties"},
    {"ninety", "nineties"}, {"hundred", "hundreds"}, {"thousand", "thousands"},
};

std::string yearWords(std::uint32_t n) { return number_to_words(n); }

// 1 to 99 after a hundreds word: "oh five", "ten", "ninety nine".
std::string yearTail(std::uint32_t rest) { return rest >= 10 ? yearWords(rest) : "oh " + yearWords(rest); }

// The empty text is refused here explicitly, so callers need no check of their own.
bool allDateDigits(std::string_view text) { return !text.empty() && text_routines::all_ascii_digits(text); }

std::string_view withoutTrailingFullStops(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

std::size_t countOfDateSeparator(std::string_view text, char separator) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), separator));
}

// The month must be 1 to 12, as the index is not checked; callers test the range before they come
// here.
std::string_view monthNameOf(std::uint32_t month) { return kEnglishMonths[month - 1]; }

// Reads "1990s", "1990 s" and "'90s". The number is read as a year and its last word swapped for
// the plural: 1990 is "nineteen ninety", hence "nineteen nineties", and 1900 gives "nineteen
// hundreds".
RuleResult decadeReading(std::string_view text) {
  if (!text.ends_with('s')) return std::nullopt;
  std::string decade(text);
  // Drops the blank in "1990 s" but keeps the "s", so both spellings go on alike.
  if (decade.size() >= 2 && decade.ends_with(" s")) decade.erase(decade.size() - 2, 1);
  if (decade.size() <= 1 || !decade.ends_with('s')) return std::nullopt;
  std::string_view digits(decade);
  digits.remove_suffix(1);
  if (digits.starts_with('\'')) digits.remove_prefix(1);
  if (!allDateDigits(digits)) return std::nullopt;
  const std::optional<std::uint32_t> value = text_routines::parse_u32(digits);
  if (!value || *value % 10 != 0) return std::nullopt;
  // The size test keeps out longer numbers, and the lower bound a year with a leading zero such as
  // "0990s", which then finds no reading below either.
  if (digits.size() == 4 && *value >= 1000) {
    const std::string year = verbalize_year(*value);
    // The words are views into the year string above, and the plural put in their place is a view
    // into the constant table, so both live until the join.
    std::vector<std::string_view> words = text_routines::split_white_space(year);
    const std::optional<std::string_view> plural = decade_plural(words.back());
    if (!plural) return std::nullopt;
    words.back() = *plural;
    return text_routines::join_words(words);
  }
  if (digits.size() == 2) {
    const std::optional<std::string_view> plural = decade_plural(yearWords(*value));
    if (!plural) return std::nullopt;
    return std::string(*plural);
  }
  return std::nullopt;
}

// Reads three pieces between two equal separators. The first piece decides the order: a month name
// or a number up to 12 means month first, four characters mean year first, and 13 to 31 means day
// first.
RuleResult numericDate(std::string_view text) {
  char separator = 0;
  for (const char candidate : {'/', '-', '.'}) {
    // Exactly two occurrences are asked for, which guarantees the three pieces that are indexed
    // below.
    if (countOfDateSeparator(text, candidate) == 2) {
      separator = candidate;
      break;
    }
  }
  if (separator == 0) return std::nullopt;
  const std::vector<std::string_view> pieces = text_routines::split_bounded(text, static_cast<char32_t>(separator), 3);
  const std::string_view first = text_routines::trim(pieces[0]);
  const std::string_view second = text_routines::trim(pieces[1]);
  const std::string_view third = text_routines::trim(pieces[2]);

  // This catches what the written-date reader refuses, such as "Jan-05-24" with its two-digit
  // year, read as "january fifth twenty four".
  if (const auto month = parse_month_name(first)) {
    const std::optional<std::uint32_t> day = parse_day(second);
    const std::optional<std::string> year = parse_year(third);
    if (!day || !year) return std::nullopt;
    return std::string(*month) + " " + day_ordinal(*day) + " " + *year;
  }
  if (first.size() == 4) {
    const std::optional<std::uint32_t> year = text_routines::parse_u32(first);
    if (!year) return std::nullopt;
    const std::optional<std::uint32_t> month = text_routines::parse_u32(second);
    const std::optional<std::uint32_t> day = parse_day(third);
    if (!month || *month < 1 || *month > 12 || !day) return std::nullopt;
    return std::string(monthNameOf(*month)) + " " + day_ordinal(*day) + " " + verbalize_year(*year);
  }
  const std::optional<std::string> year = parse_year(third);
  const std::optional<std::uint32_t> a = text_routines::parse_u32(first);
  const std::optional<std::uint32_t> b = text_routines::parse_u32(second);
  if (!year || !a || !b) return std::nullopt;
  // A first number above 12 cannot be a month, so "25/12/2024" is "the twenty fifth of december
  // twenty twenty four", while "05/12/2024" is read month first as "may twelfth". A zero second
  // number skips this branch and is refused by the range check below, so no month name is looked
  // up for it.
  if (*a >= 13 && *b != 0) {
    if (*a > 31 || *b > 12) return std::nullopt;
    return "the " + day_ordinal(*a) + " of " + std::string(monthNameOf(*b)) + " " + *year;
  }
  if (*a < 1 || *a > 12 || *b < 1 || *b > 31) return std::nullopt;
  return std::string(monthNameOf(*a)) + " " + day_ordinal(*b) + " " + *year;
}

// Takes the quarter's number before the letter and the year after it: "3Q24" gives "the third
// quarter of twenty four".
RuleResult quarterReading(std::string_view text) {
  const std::size_t q = text.find_first_of("Qq");
  if (q == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> quarter = text_routines::parse_u32(text_routines::trim(text.substr(0, q)));
  if (!quarter || *quarter < 1 || *quarter > 4) return std::nullopt;
  const std::string_view digits = text_routines::trim(text.substr(q + 1));
  if (!allDateDigits(digits) || (digits.size() != 2 && digits.size() != 4)) return std::nullopt;
  const std::optional<std::uint32_t> year = text_routines::parse_u32(digits);
  if (!year) return std::nullopt;
  return "the " + day_ordinal(*quarter) + " quarter of " + verbalize_year(*year);
}

// The last blank divides the year from the marker, so "500 B.C." splits into "500" and "B.C." and
// is spoken as "five hundred BC".
RuleResult eraReading(std::string_view text) {
  const std::size_t space = text.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  // No character outside ASCII upper-cases to a letter of "AD" or "BC".
  const std::string_view last = text.substr(space + 1);
  // A marker has at most two characters besides its full stops; longer last words are turned away
  // before the upper-casing below makes a copy.
  if (std::any_of(last.begin(), last.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) ||
      std::count_if(last.begin(), last.end(), [](char c) { return c != '.' && c != ' '; }) > 2) {
    return std::nullopt;
  }
  std::string marker = text_routines::unicode_upper(text_routines::trim(text.substr(space + 1)));
  std::erase(marker, '.');
  if (marker != "AD" && marker != "BC") return std::nullopt;
  const std::string_view digits = text_routines::trim(text.substr(0, space));
  if (!allDateDigits(digits)) return std::nullopt;
  const std::optional<std::uint32_t> year = text_routines::parse_u32(digits);
  if (!year) return std::nullopt;
  return verbalize_year(*year) + " " + marker;
}

RuleResult bareYear(std::string_view text) {
  if (text.size() != 4 || !allDateDigits(text)) return std::nullopt;
  const std::optional<std::uint32_t> year = text_routines::parse_u32(text);
  // Round hundreds such as "1900" and "2000" get no reading here, nor do numbers outside 1000 to
  // 2099; a bare four-digit number of that kind is not taken for a year.
  if (!year || *year < 1000 || *year > 2099 || *year % 100 == 0) return std::nullopt;
  return verbalize_year(*year);
}

}  // namespace

// Splits the number into hundreds and a rest of two digits. There is no upper bound, because house
// numbers are read through here as well.
std::string verbalize_year(std::uint32_t year) {
  if (year == 0) return "zero";
  if (year <= 99) return yearWords(year);
  const std::uint32_t rest = year % 100;
  if (year <= 999) {
    return yearWords(year / 100) + " " + (rest == 0 ? std::string("hundred") : yearTail(rest));
  }
  // A rest of zero must be settled before the tail is built, which would put "oh" before the zero.
  // 2000 becomes "two thousand" and 1900 "nineteen hundred".
  if (rest == 0) {
    if (year % 1000 == 0) return yearWords(year / 1000) + " thousand";
    return yearWords(year / 100) + " hundred";
  }
  // Without this case 2005 would fall through to the last line and be "twenty oh five". From 2010
  // on the rest is above 9 and the last line gives "twenty ten".
  if (year >= 2000 && year <= 2099 && rest <= 9) return "two thousand " + yearWords(rest);
  return yearWords(year / 100) + " " + yearTail(rest);
}

// The view returned points into the constant month table and not into the piece, so it stays valid
// after the piece is gone.
std::optional<std::string_view> parse_month_name(std::string_view piece) {
  const std::string lowered = text_routines::unicode_lower(withoutTrailingFullStops(text_routines::trim(piece)));
  for (const auto& [form, month] : kEnglishMonthForms) {
    if (form == lowered) return monthNameOf(month);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_day(std::string_view piece) {
  std::string_view day = text_routines::trim(piece);
  // An ordinal suffix is taken off without comparing it to the number; what remains must be digits
  // alone.
  for (const std::string_view suffix : {"st", "nd", "rd", "th"}) {
    while (day.ends_with(suffix)) day.remove_suffix(suffix.size());
  }
  if (!allDateDigits(day)) return std::nullopt;
  const std::optional<std::uint32_t> value = text_routines::parse_u32(day);
  if (!value || *value < 1 || *value > 31) return std::nullopt;
  return value;
}

std::string day_ordinal(std::uint32_t day) {
  if (day >= 1 && day <= kEnglishDayOrdinals.size()) return std::string(kEnglishDayOrdinals[day - 1]);
  return yearWords(day) + "th";
}

std::optional<std::string> parse_year(std::string_view piece) {
  if (!allDateDigits(piece)) return std::nullopt;
  if (piece.size() == 2) {
    // A leading zero is spelled, "05" as "zero five", since the value alone would lose it.
    if (piece.front() == '0') return spell_digits(piece);
    return yearWords(static_cast<std::uint32_t>((piece[0] - '0') * 10 + (piece[1] - '0')));
  }
  if (piece.size() != 4) return std::nullopt;
  // Four ASCII digits are at most 9999 and fit the type, so the result is used without a test.
  return verbalize_year(*text_routines::parse_u32(piece));
}

std::optional<std::string_view> decade_plural(std::string_view word) {
  for (const auto& [singular, plural] : kEnglishDecadePlurals) {
    if (singular == word) return plural;
  }
  return std::nullopt;
}

std::optional<std::string> parse_written_date(std::string_view text) {
  // Two or three pieces between white space, commas and hyphens, counted
  // before anything is copied: most texts a sentence offers have more.
  std::size_t runs = 0;
  // Counts runs of characters between separators and gives up when a fourth begins.
  bool inRun = false;
  for (const char c : text) {
    const bool cut = c == ',' || c == '-' || c == ' ' || (c >= '\t' && c <= '\r');
    if (!cut && !inRun && ++runs > 3) return std::nullopt;
    inRun = !cut;
  }
  std::string spaced(text);
  // Once commas and hyphens are blanks, "5-Jan-2024" and "5 Jan, 2024" split into the same three
  // pieces.
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  const std::vector<std::string_view> pieces = text_routines::split_white_space(spaced);
  // The count above sets only an upper limit, so a text with a single piece is turned away here,
  // before two pieces are indexed.
  if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;

  std::optional<std::string> year;
  if (pieces.size() == 3) {
    const std::string_view digits = withoutTrailingFullStops(text_routines::trim(pieces[2]));
    if (digits.size() != 4 || !allDateDigits(digits)) return std::nullopt;
    year = verbalize_year(*text_routines::parse_u32(digits));
  }

  std::string datePart;
  // The order of the pieces is kept in speech: "Jan 5" is "january fifth", "5 Jan" is "the fifth
  // of january".
  if (const auto month = parse_month_name(pieces[0])) {
    const std::optional<std::uint32_t> day = parse_day(pieces[1]);
    if (!day) return std::nullopt;
    datePart = std::string(*month) + " " + day_ordinal(*day);
  } else {
    const std::optional<std::uint32_t> day = parse_day(pieces[0]);
    const std::optional<std::string_view> monthName = parse_month_name(pieces[1]);
    if (!day || !monthName) return std::nullopt;
    datePart = "the " + day_ordinal(*day) + " of " + std::string(*monthName);
  }
  if (!year) return datePart;
  // The comma is looked for in the original text, because the copy has had its commas replaced.
  const bool comma = text.find(',') != std::string_view::npos;
  return datePart + (comma ? ", " : " ") + *year;
}

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  if (RuleResult reading = decadeReading(trimmed)) return reading;
  // A written "the" before a date the reading begins with "the" is the
  // reading's own, in the case it is written ("The 5th January").
  if (trimmed.size() > 4 && text_routines::ascii_lower(trimmed.substr(0, 4)) == "the ") {
    RuleResult reading = parse_written_date(trimmed.substr(4));
    // Only a day-first reading begins with "the ". Its first three letters are replaced by the
    // written ones, so "The 5th January" gives "The fifth of january" with no doubled article.
    if (reading && reading->starts_with("the ")) return std::string(trimmed.substr(0, 3)) + reading->substr(3);
  }
  // Comes before the numeric reader, so a date with a month name and a four-digit year keeps its
  // written order and comma.
  if (RuleResult reading = parse_written_date(trimmed)) return reading;
  if (RuleResult reading = numericDate(trimmed)) return reading;
  if (RuleResult reading = quarterReading(trimmed)) return reading;
  if (RuleResult reading = eraReading(trimmed)) return reading;
  return bareYear(trimmed);
}

}  // namespace oskeline::tn::en::date
