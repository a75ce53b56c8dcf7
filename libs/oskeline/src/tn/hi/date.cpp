/*
 * Turns a Hindi written date into words by trying one reading after another and taking the first
 * that fits: decade, bare year, day before an English month name, the shared month-name form, day
 * and month before a postposition, then three numeric parts. The readings that yield a day and a
 * month meet in hindiDate, which fixes the spoken order of day, month and year; years go through
 * year_words. No state is kept between calls, and nothing is returned when no reading fits.
 */
#include "libs/oskeline/src/tn/hi/date.h"

#include <algorithm>
#include <array>
#include <vector>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/date_rules.h"
#include "libs/oskeline/src/tn/hi/number_words.h"

namespace oskeline::tn::hi::date {

namespace {

// Indexed by month number, so the empty entry at 0 keeps 1 to 12 in line with January to December.
constexpr std::array<std::string_view, 13> kHindiMonthNames = {"",        "janvari",  "farvari", "march", "aprail",
                                                               "mai",     "june",     "julai",   "agast", "sitambar",
                                                               "aktubar", "navambar", "disambar"};

// The month indexes the name table unchecked, so a caller must have it within 1 to 12. Day 7,
// month 4 and year 2025 give "saat aprail do hazaar pachchees"; without a year the words stop
// after the month.
std::string hindiDate(std::uint32_t day, unsigned month, std::optional<std::uint32_t> year) {
  std::string out = number_to_words(day) + " " + std::string(kHindiMonthNames[month]);
  if (year) out += " " + year_words(*year);
  return out;
}

// The postpositions after a year: "1869 में" (in 1869), "1947 से", "1950 तक".
constexpr std::string_view kHindiYearPostpositions[] = {
    "\u092E\u0947\u0902", "\u0938\u0947", "\u0924\u0915", "\u0915\u093E", "\u0915\u0940", "\u0915\u0947",
    "\u0915\u094B",       "mein",          "se",            "tak",           "ka",            "ki",
    "ke",                   "ko"};

// Gives the month as 1 to 12, with 0 for an unknown name. The comparison is exact, and
// hindiDayBeforeMonth passes a name already in lower case.
unsigned hindiEnglishMonth(std::string_view name) {
  for (unsigned index = 0; index < date_rules::ENGLISH_MONTHS.size(); ++index) {
    if (date_rules::ENGLISH_MONTHS[index] == name) return index + 1;
  }
  return 0;
}

// "15 August 2024", "15th august, 2024"; a third piece is the year or the
// text is no date.
RuleResult hindiDayBeforeMonth(std::string_view trimmed) {
  // The pieces are views into this string, so it has to outlive them.
  const std::string lowered = text_routines::unicode_lower(trimmed);
  const std::vector<std::string_view> pieces = text_routines::split_white_space(lowered);
  if (pieces.size() < 2 || pieces.size() > 3) return std::nullopt;
  const std::optional<std::uint32_t> day = date_rules::digits_value(date_rules::strip_ordinal_suffixes(pieces[0]));
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  std::string_view monthName = pieces[1];
  while (monthName.ends_with(',')) monthName.remove_suffix(1);
  const unsigned month = hindiEnglishMonth(monthName);
  if (month == 0) return std::nullopt;
  // pieces[1] still holds the commas cut from monthName, so the substr puts them back: "15
  // august," gives "pandrah agast,".
  if (pieces.size() == 2) return hindiDate(*day, month, std::nullopt) + std::string(pieces[1].substr(monthName.size()));
  const std::string_view yearText = date_rules::strip_trailing_punctuation(pieces[2]);
  if (yearText.size() != 4 || !date_rules::all_digits(yearText)) return std::nullopt;
  return hindiDate(*day, month, date_rules::digits_value(yearText)) +
         std::string(date_rules::trailing_punctuation(pieces[2]));
}

}  // namespace

std::optional<std::int64_t> bare_year(std::string_view text) {
  if (text.size() != 4 || !text_routines::all_ascii_digits(text)) return std::nullopt;
  // Four ASCII digits fit in 64 bits, so the result can be read without a test.
  const std::int64_t value = *text_routines::parse_i64(text);
  if (value < 1100 || value > 1999) return std::nullopt;
  return value;
}

std::span<const std::string_view> year_postpositions() { return kHindiYearPostpositions; }

std::span<const std::string_view> day_postpositions() {
  // "को" (on), "से" (from), "तक" (until).
  static constexpr std::string_view kDayPostpositions[] = {"\u0915\u094B", "\u0938\u0947", "\u0924\u0915"};
  return kDayPostpositions;
}

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  if (const std::optional<std::uint32_t> decade = date_rules::decade_value(trimmed)) {
    return year_words(*decade) + " ka dashak";
  }
  if (const std::optional<std::int64_t> year = bare_year(trimmed)) return year_words(*year);
  if (RuleResult spoken = hindiDayBeforeMonth(trimmed)) return spoken;
  if (const auto date = date_rules::parse_month_name_date(trimmed)) {
    const std::optional<std::uint32_t> year = date->year ? date_rules::digits_value(*date->year) : std::nullopt;
    // An overflowing year fails this reading only.
    if (!date->year || year) return hindiDate(date->day, date->month, year) + date->trailing;
  }
  // "24/12 को": a day and a month before a postposition are a date, where
  // alone they would be a fraction.
  if (const std::size_t space = trimmed.find(' '); space != std::string_view::npos) {
    // Everything after the first space must equal a postposition, so a further word fails this
    // reading. "24/12 को" becomes "chaubees disambar को", with the postposition kept as written.
    const std::string_view word = trimmed.substr(space + 1);
    const auto postpositions = day_postpositions();
    const auto date = date_rules::day_slash_month(trimmed.substr(0, space));
    if (date && std::find(postpositions.begin(), postpositions.end(), word) != postpositions.end()) {
      return hindiDate(date->first, date->second, std::nullopt) + " " + std::string(word);
    }
  }
  const auto parts = date_rules::numeric_split(trimmed, false);
  if (!parts) return std::nullopt;
  // "2025-04-07": the year first, as the international form writes it.
  if ((*parts)[0].size() == 4 && (*parts)[1].size() == 2 && (*parts)[2].size() == 2 &&
      trimmed.find('-') != std::string_view::npos) {
    // Once the text has this shape, a day or month out of range ends the parse; it is not tried
    // again with the day first.
    const std::optional<std::uint32_t> day = date_rules::digits_value((*parts)[2]);
    const std::optional<std::uint32_t> month = date_rules::digits_value((*parts)[1]);
    if (!day || *day < 1 || *day > 31 || !month || *month < 1 || *month > 12) return std::nullopt;
    return hindiDate(*day, *month, date_rules::digits_value((*parts)[0]));
  }
  const std::optional<std::uint32_t> day = date_rules::digits_value((*parts)[0]);
  const std::optional<std::uint32_t> month = date_rules::digits_value((*parts)[1]);
  const std::optional<std::uint32_t> year = date_rules::digits_value((*parts)[2]);
  // The year is required here, and the month test also keeps the table index in hindiDate within
  // bounds.
  if (!day || *day < 1 || *day > 31 || !month || *month < 1 || *month > 12 || !year) return std::nullopt;
  return hindiDate(*day, *month, year);
}

}  // namespace oskeline::tn::hi::date
