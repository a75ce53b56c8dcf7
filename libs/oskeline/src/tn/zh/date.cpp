/*
 * Turns a text that is wholly a written date into Chinese words, the year digit by digit and the
 * month and day as numbers. parse tries the forms in turn: a decade, a text with year or month
 * marks, a date with a month name, then three numeric parts, and the first reader that succeeds
 * gives the answer. The mark readers hand one list of pieces from year to month to day and join it
 * at the end, so a failed step means the whole list is dropped.
 */
#include "libs/oskeline/src/tn/zh/date.h"

#include <string>
#include <vector>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/date_rules.h"
#include "libs/oskeline/src/tn/range_rules.h"
#include "libs/oskeline/src/tn/zh/range.h"
#include "libs/oskeline/src/tn/zh/number_words.h"

namespace oskeline::tn::zh::date {

namespace {

constexpr std::string_view kChineseYearMark = "\u5E74";
constexpr std::string_view kChineseMonthMark = "\u6708";
constexpr std::string_view kChineseDayMark = "\u65E5";
// Either day mark is accepted in writing, and both are spoken "ri".
constexpr std::string_view kChineseDayMarkSpoken = "\u53F7";

bool chineseDigitsOnly(std::string_view text) { return date_rules::all_digits(text); }

// The number before a marker: ASCII digits within the range, or nothing.
std::optional<std::uint32_t> chineseMarkedValue(std::string_view text, std::uint32_t low, std::uint32_t high) {
  // The digit test comes before the parse, so a sign or a stray character makes the whole date
  // fail instead of being read around.
  if (!chineseDigitsOnly(text)) return std::nullopt;
  const std::optional<std::uint32_t> value = text_routines::parse_u32(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

// The day step: false when the text after the month or year is not a day
// (with or without its marker) and nothing else.
bool chineseDayStep(std::string_view rest, std::vector<std::string>& pieces) {
  rest = text_routines::trim(rest);
  // Nothing after the month or year is complete in itself: "8月" stays "ba yue".
  if (rest.empty()) return true;
  std::size_t marker = rest.find(kChineseDayMark);
  std::size_t markerSize = kChineseDayMark.size();
  if (marker == std::string_view::npos) {
    marker = rest.find(kChineseDayMarkSpoken);
    markerSize = kChineseDayMarkSpoken.size();
  }
  // A day mark has to close the text, so "15日3" is refused here.
  if (marker != std::string_view::npos && marker + markerSize != rest.size()) return false;
  const std::string_view dayText =
      text_routines::trim(marker == std::string_view::npos ? rest : rest.substr(0, marker));
  const std::optional<std::uint32_t> day = chineseMarkedValue(dayText, 1, 31);
  if (!day) return false;
  pieces.push_back(number_to_words(*day) + " ri");
  return true;
}

// Reads the number before the first month mark and leaves the rest to chineseDayStep: "8月15号"
// gives "ba yue" and then "shi wu ri". The month is pushed before the day is checked, so after
// false the list may hold a leftover month and must not be spoken.
bool chineseMonthStep(std::string_view text, std::vector<std::string>& pieces) {
  const std::size_t marker = text.find(kChineseMonthMark);
  if (marker == std::string_view::npos) return false;
  const std::optional<std::uint32_t> month =
      chineseMarkedValue(text_routines::trim(text.substr(0, marker)), 1, 12);
  if (!month) return false;
  pieces.push_back(number_to_words(*month) + " yue");
  return chineseDayStep(text.substr(marker + kChineseMonthMark.size()), pieces);
}

// "3-5月", "3月-5月" after a year: the months from the first to the last,
// with the range's word between them (a minus or a day otherwise).
bool chineseMonthRange(std::string_view text, std::vector<std::string>& pieces) {
  text = text_routines::trim(text);
  if (!text.ends_with(kChineseMonthMark)) return false;
  for (std::size_t position = 0; position < text.size();) {
    const text_routines::CodePoint c = text_routines::decode_at(text, position);
    if (range_rules::kRangeMarks.find(c.value) == std::u32string_view::npos) {
      position += c.size;
      continue;
    }
    std::string_view left = text_routines::trim(text.substr(0, position));
    const std::string_view right = text_routines::trim(text.substr(position + c.size));
    // The first month is spoken with "yue" just when it was written with its mark: "3月-5月" gives
    // "san yue dao wu yue", "3-5月" gives "san dao wu yue".
    const bool leftMarked = left.ends_with(kChineseMonthMark);
    if (leftMarked) left = text_routines::trim(left.substr(0, left.size() - kChineseMonthMark.size()));
    const std::optional<std::uint32_t> from = chineseMarkedValue(left, 1, 12);
    // The whole text was checked to end with the month mark, so the right side still carries it
    // and the subtraction cannot wrap.
    const std::optional<std::uint32_t> to =
        chineseMarkedValue(text_routines::trim(right.substr(0, right.size() - kChineseMonthMark.size())), 1, 12);
    // The first range mark decides; later ones are not tried. Nothing has been pushed yet, so the
    // caller can go on to chineseMonthStep with the same list.
    if (!from || !to) return false;
    pieces.push_back(number_to_words(*from) + (leftMarked ? " yue" : "") + std::string(range::language().joint) +
                     number_to_words(*to) + " yue");
    return true;
  }
  return false;
}

// "2024年8月15日", "8月15号", "2024年": any combination with a year or a
// month, each marker after its number, and nothing else.
RuleResult chineseMarkers(std::string_view trimmed) {
  const std::size_t yearAt = trimmed.find(kChineseYearMark);
  const bool hasMonth = trimmed.find(kChineseMonthMark) != std::string_view::npos;
  if (yearAt == std::string_view::npos && !hasMonth) return std::nullopt;
  std::vector<std::string> pieces;
  bool ok = true;
  if (yearAt != std::string_view::npos) {
    const std::string_view yearText = trimmed.substr(0, yearAt);
    if (!chineseDigitsOnly(yearText)) return std::nullopt;
    pieces.push_back(spell_digits(yearText) + " nian");
    const std::string_view rest = trimmed.substr(yearAt + kChineseYearMark.size());
    // The range is tried first because chineseMonthStep would find "3-5" before the mark and fail.
    // Without a month mark the rest goes to the day step, which accepts an empty rest, so "2024年"
    // alone reads "er ling er si nian".
    ok = hasMonth ? chineseMonthRange(rest, pieces) || chineseMonthStep(rest, pieces) : chineseDayStep(rest, pieces);
  } else {
    ok = chineseMonthStep(trimmed, pieces);
  }
  if (!ok || pieces.empty()) return std::nullopt;
  return text_routines::join_words(pieces);
}

// Puts the parts of a month-name date into Chinese order, year, month, day, leaving the year out
// when none was written. The trailing text goes on after the join, so no space is put before it.
RuleResult chineseMonthNameFirst(std::string_view trimmed) {
  const auto date = date_rules::parse_month_name_date(trimmed);
  if (!date) return std::nullopt;
  std::vector<std::string> pieces;
  if (date->year) pieces.push_back(spell_digits(*date->year) + " nian");
  pieces.push_back(number_to_words(date->month) + " yue");
  pieces.push_back(number_to_words(date->day) + " ri");
  return text_routines::join_words(pieces) + date->trailing;
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // The first four bytes are spelled as the year, whatever decade ending follows them.
  if (date_rules::decade_value(trimmed)) return spell_digits(trimmed.substr(0, 4)) + " nian dai";
  if (RuleResult spoken = chineseMarkers(trimmed)) return spoken;
  if (RuleResult spoken = chineseMonthNameFirst(trimmed)) return spoken;
  const auto parts = date_rules::numeric_split(trimmed, false);
  if (!parts) return std::nullopt;
  // A first part of four characters means year, month, day; otherwise the order is day, month,
  // year. Both 2024, 08, 15 and 15, 08, 2024 give "er ling er si nian ba yue shi wu ri".
  const bool yearFirst = (*parts)[0].size() == 4;
  const std::optional<std::uint32_t> year = date_rules::digits_value((*parts)[yearFirst ? 0 : 2]);
  const std::optional<std::uint32_t> month = date_rules::digits_value((*parts)[1]);
  const std::optional<std::uint32_t> day = date_rules::digits_value((*parts)[yearFirst ? 2 : 0]);
  // The day's upper bound is 31 whatever the month.
  if (!year || !month || *month < 1 || *month > 12 || !day || *day < 1 || *day > 31) return std::nullopt;
  return spell_digits(std::to_string(*year)) + " nian " + number_to_words(*month) + " yue " + number_to_words(*day) +
         " ri";
}

}  // namespace oskeline::tn::zh::date
