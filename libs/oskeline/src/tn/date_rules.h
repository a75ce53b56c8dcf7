// The date readings that several languages share: the decade test
// ("1990s"), the English month name before a day ("August 15, 2024"), the
// all-numeric split ("15/08/2024"), the small text steps they use, and the
// German, Spanish and French readings over a record of each language's
// words. Pure functions; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>

namespace oskeline::tn::date_rules {

// The lower-case English month names, January first.
extern const std::array<std::string_view, 12> ENGLISH_MONTHS;

// Trailing "st", "nd", "rd" and "th" removed, each as often as it repeats.
std::string_view strip_ordinal_suffixes(std::string_view text);
// Trailing ",", ".", "!" and "?" removed, any mix.
std::string_view strip_trailing_punctuation(std::string_view text);
// What `strip_trailing_punctuation` removes.
std::string_view trailing_punctuation(std::string_view text);
// Non-empty ASCII digits.
bool all_digits(std::string_view text);
// Non-empty ASCII digits that fit 32 bits.
std::optional<std::uint32_t> digits_value(std::string_view text);

// Five bytes, four digits and a lower-case "s", the value at least 1000 and
// a multiple of ten: the decade's value.
std::optional<std::uint32_t> decade_value(std::string_view trimmed);

struct MonthNameDate {
  unsigned month = 0;      // 1 to 12
  std::uint32_t day = 0;   // 1 to 31
  // The year as written, ASCII digits only; nothing when there was none.
  std::optional<std::string> year;
  // Punctuation that closed the text after the year (or after the comma
  // behind the day): kept after the reading, which says everything else.
  std::string trailing;
};

// An English month name at the start of the lowered text, then a day and
// optionally a year, and nothing else but `trailing`.
std::optional<MonthNameDate> parse_month_name_date(std::string_view trimmed);

// Three runs of digits between "/" (when the text has one) or exactly two
// "-" (and, with `full_stops`, first exactly two "."), in written order.
std::optional<std::array<std::string_view, 3>> numeric_split(std::string_view trimmed, bool full_stops);

enum class EuropeanDateKind { german, spanish, french };

struct EuropeanDateLanguage {
  EuropeanDateKind kind;
  std::array<std::string_view, 13> month_names;  // entry 0 empty
  std::string_view decade;                       // "die {}er jahre"
  std::string_view without_year;                 // day words, month
  std::string_view with_year;                    // day words, month, year words
  std::string (*words)(std::int64_t value);
  std::string (*day_words)(std::uint32_t day);
};

RuleResult read_european_date(std::string_view text, const EuropeanDateLanguage& language);

// A day and a month apart by "/" ("24/12", "05/06"), day 1 to 31 and month
// 1 to 12 in one or two digits each; else nothing.
std::optional<std::pair<std::uint32_t, unsigned>> day_slash_month(std::string_view text);

// "el 24/12", "le 24/12": a word of `articles`, then a day and a month
// apart by "/", read as the date without a year after the word as written
// ("el veinticuatro de diciembre"), where alone it would be a fraction.
RuleResult read_day_month_after_article(std::string_view text, const EuropeanDateLanguage& language,
                                        std::span<const std::string_view> articles);

}  // namespace oskeline::tn::date_rules
