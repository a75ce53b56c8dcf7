/*
 * Reads German dates, decades and lone years into words, with the day's ordinal ending chosen by
 * the word in front. parse trims the text and tries a decade, a lone year, a leading word followed
 * by a date, day and month as digits, and last the shared European date reader. Three constant
 * language records differ only in the function that words the day, so choosing a record chooses
 * the ending. The helpers return nothing when the text does not fit, which lets the next form try.
 */
#include "libs/oskeline/src/tn/de/date.h"

#include <iterator>
#include <string>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/date_rules.h"
#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/de/ordinal.h"

namespace oskeline::tn::de::date {

namespace {

// "erster" to "achter", then the number words with "ter" below twenty and
// "ster" from twenty on: a date standing alone ("Berlin, 3. Juni").
std::string day_ordinal(std::uint32_t day) {
  // Entry 0 keeps the table aligned with the day number. From 9 on the words are regular: 9 gives
  // "neunter", 19 "neunzehnter" and 21 "einundzwanzigster".
  constexpr std::string_view kGermanFirstDays[] = {"nullter",  "erster",   "zweiter", "dritter", "vierter",
                                                   "fuenfter", "sechster", "siebter", "achter"};
  if (day < std::size(kGermanFirstDays)) return std::string(kGermanFirstDays[day]);
  return number_to_words(day) + (day < 20 ? "ter" : "ster");
}

// After "der": "dritte"; after "am", "vom", "bis": "dritten".
std::string day_ordinal_e(std::uint32_t day) { return ordinal::ordinal_words(day); }
std::string day_ordinal_en(std::uint32_t day) { return ordinal::ordinal_words(day) + "n"; }

// Entry 0 is empty so that a month's number is its index: "maerz" is entry 3.
constexpr std::array<std::string_view, 13> kGermanMonths = {
    "", "januar", "februar", "maerz", "april", "mai", "juni", "juli", "august", "september", "oktober", "november",
    "dezember"};

constexpr date_rules::EuropeanDateLanguage kGermanDate{
    date_rules::EuropeanDateKind::german, kGermanMonths, "die {}er jahre", "{} {}", "{} {} {}", year_words,
    day_ordinal};
constexpr date_rules::EuropeanDateLanguage kGermanDateE{
    date_rules::EuropeanDateKind::german, kGermanMonths, "die {}er jahre", "{} {}", "{} {} {}", year_words,
    day_ordinal_e};
constexpr date_rules::EuropeanDateLanguage kGermanDateEn{
    date_rules::EuropeanDateKind::german, kGermanMonths, "die {}er jahre", "{} {}", "{} {} {}", year_words,
    day_ordinal_en};

// "1980er", "80er", "in den 1980ern": a decade as its year's words.
RuleResult germanDecade(std::string_view text) {
  std::string_view digits = text;
  std::string_view ending;
  for (const std::string_view candidate : {"ern", "er"}) {
    if (digits.ends_with(candidate)) {
      ending = candidate;
      digits.remove_suffix(candidate.size());
      break;
    }
  }
  // Two digits are a decade without its century, four a full year. Checking here that they are all
  // digits is what allows the parsed value to be dereferenced below.
  if (ending.empty() || (digits.size() != 2 && digits.size() != 4) || !text_routines::all_ascii_digits(digits)) {
    return std::nullopt;
  }
  const std::int64_t value = *text_routines::parse_i64(digits);
  // Only whole tens from 20 up pass, so "10er" and "1985er" are refused; a four-digit number must
  // also lie between 1000 and 2990.
  if (value % 10 != 0 || value < 20 || (digits.size() == 4 && (value < 1000 || value > 2990))) return std::nullopt;
  // "80er" becomes "achtziger" and "1980er" becomes "neunzehnhundertachtziger".
  return year_words(value) + std::string(ending);
}

// "3. und 4. Juni" after "am" or "der": both days take the ending.
RuleResult coordinatedDays(std::string_view text, ordinal::Ending ending) {
  const std::size_t stop = text.find(". und ");
  // The first day has one or two characters before its point, so the separator has to start at
  // index 1 or 2.
  if (stop == std::string_view::npos || stop == 0 || stop > 2) return std::nullopt;
  const std::string_view digits = text.substr(0, stop);
  if (!text_routines::all_ascii_digits(digits)) return std::nullopt;
  const std::uint32_t day = *text_routines::parse_u32(digits);
  if (day < 1 || day > 31) return std::nullopt;
  // The separator is six characters long, so "3. und 4. Juni" leaves "4. Juni". That rest must
  // read as a date by itself, and it supplies the month for both days.
  const std::string_view rest = text_routines::trim(text.substr(stop + 6));
  const date_rules::EuropeanDateLanguage& language = ending == ordinal::Ending::en ? kGermanDateEn : kGermanDateE;
  const RuleResult second = date_rules::read_european_date(rest, language);
  if (!second) return std::nullopt;
  return language.day_words(day) + " und " + *second;
}

// "1.10.", "03.10.": day and month without a year, both said as ordinals
// with the same ending ("am ersten zehnten").
RuleResult dayMonthOrdinals(std::string_view text, const date_rules::EuropeanDateLanguage& language) {
  if (!text.ends_with('.')) return std::nullopt;
  const std::string_view body = text.substr(0, text.size() - 1);
  const std::size_t stop = body.find('.');
  if (stop == std::string_view::npos) return std::nullopt;
  const std::string_view dayText = body.substr(0, stop);
  const std::string_view monthText = body.substr(stop + 1);
  // A further point, as in "1.10.20.", leaves "10.20" as the month part, which is too long, so a
  // date with a year is refused here.
  if (dayText.empty() || dayText.size() > 2 || monthText.empty() || monthText.size() > 2 ||
      !text_routines::all_ascii_digits(dayText) || !text_routines::all_ascii_digits(monthText)) {
    return std::nullopt;
  }
  const std::uint32_t day = *text_routines::parse_u32(dayText);
  const std::uint32_t month = *text_routines::parse_u32(monthText);
  if (day < 1 || day > 31 || month < 1 || month > 12) return std::nullopt;
  return language.day_words(day) + " " + language.day_words(month);
}

}  // namespace

const date_rules::EuropeanDateLanguage& language() { return kGermanDate; }
const date_rules::EuropeanDateLanguage& language_after(ordinal::Ending ending) {
  return ending == ordinal::Ending::en ? kGermanDateEn : ending == ordinal::Ending::e ? kGermanDateE : kGermanDate;
}

RuleResult day_month_ordinals(std::string_view text, ordinal::Ending ending) {
  return dayMonthOrdinals(text_routines::trim(text), language_after(ending));
}

// The bounds are those between which year_words speaks in hundreds; change them together.
std::optional<std::int64_t> bare_year(std::string_view text) {
  if (text.size() != 4 || !text_routines::all_ascii_digits(text)) return std::nullopt;
  const std::int64_t value = *text_routines::parse_i64(text);
  if (value < 1100 || value > 1999) return std::nullopt;
  return value;
}

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (RuleResult decade = germanDecade(trimmed)) return decade;
  if (const std::optional<std::int64_t> year = bare_year(trimmed)) return year_words(*year);
  // "am 3. Juni", "vom 1. Januar", "der 3. Oktober": the day agrees with the
  // word before it.
  if (const std::size_t space = trimmed.find(' '); space != std::string_view::npos) {
    const std::string_view word = trimmed.substr(0, space);
    const ordinal::Ending ending = ordinal::ending_after(word, true);
    const std::string_view rest = text_routines::trim(trimmed.substr(space + 1));
    // A decade has no day to inflect, so it skips this branch and the readers below get the whole
    // text, leading word included.
    if (ending != ordinal::Ending::none && !date_rules::decade_value(rest) && !germanDecade(rest)) {
      if (RuleResult both = coordinatedDays(rest, ending)) return std::string(word) + " " + *both;
      if (RuleResult both = dayMonthOrdinals(rest, language_after(ending))) return std::string(word) + " " + *both;
      const RuleResult date = date_rules::read_european_date(rest, language_after(ending));
      // Once the leading word has called for an ending, a failure is final: the text is not tried
      // again with the ending of a date standing alone.
      return date ? std::optional(std::string(word) + " " + *date) : std::nullopt;
    }
  }
  if (RuleResult both = dayMonthOrdinals(trimmed, kGermanDate)) return both;
  return date_rules::read_european_date(trimmed, kGermanDate);
}

}  // namespace oskeline::tn::de::date
