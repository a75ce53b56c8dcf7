/*
 * Reads percentages, counted things and quantities with units as Chinese words. parse tries the
 * percentage first, then the counts whose two is spoken "liang", and leaves the rest to the shared
 * measure reader with the unit table. The counting step gives up when its words would equal the
 * plain number, so ordinary counts pass through to the later reader. The unit table and the
 * measure words live for the whole program, so references and spans to them stay valid.
 */
#include "libs/oskeline/src/tn/zh/measure.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/measure_rules.h"
#include "libs/oskeline/src/tn/zh/number_words.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::zh::measure {

namespace {

constexpr measure_rules::MeasureLanguage kChineseMeasure{measure_rules::MeasureSeparator::point_only,
                                                         "{} dian {}",
                                                         "fu {} dian {}",
                                                         "fu {}",
                                                         number_to_words,
                                                         spell_digits,
                                                         nullptr,
                                                         '\0',
                                                         '\0',
                                                         false,
                                                         true};

// Measure words that count things: before one of them two is "liang", not
// the digit's "er" ("2个" is "liang个"). Months, hours and dates ("2月",
// "2点", "2日") are not among them.
constexpr std::string_view kMeasureWords[] = {
    "\u4E2A", "\u53EA", "\u672C", "\u4F4D", "\u4EF6", "\u5F20", "\u6761", "\u6B21", "\u5929", "\u5C81",
    "\u540D", "\u8F86", "\u53F0", "\u79CD", "\u628A", "\u5934", "\u53CC", "\u5BB6", "\u676F", "\u7897",
    "\u90E8", "\u5EA7", "\u5339", "\u652F", "\u5C01", "\u7BC7", "\u9996", "\u8282", "\u5C42", "\u5468",
    "\u4EBA", "\u5C0F\u65F6", "\u5206\u949F", "\u5757", "\u4EFD", "\u516C\u65A4", "\u516C\u91CC", "\u7C73",
    "\u5398\u7C73", "\u6BEB\u7C73", "\u5428", "\u65A4"};

// A count before one of the measure words: plain digits or groups of three
// after a comma, no zero in front.
std::optional<std::int64_t> countBeforeMeasureWord(std::string_view digits) {
  // Refusing a leading zero also refuses "0" itself, so a value returned from here is at least 1.
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  std::string plain;
  std::size_t group = 0;
  bool grouped = false;
  for (const char c : digits) {
    if (c == ',') {
      // The first group may hold one to three digits and each later one exactly three. In "2,000"
      // the comma is met with group at 1 and the end with group at 3, which gives 2000; "1000,000"
      // fails here with group at 4.
      if (group == 0 || (grouped && group != 3) || group > 3) return std::nullopt;
      grouped = true;
      group = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    plain += c;
    ++group;
  }
  // The last group has no comma after it, so it is checked on its own: "1,00" ends with group at 2
  // and is refused.
  if (grouped && group != 3) return std::nullopt;
  // Eighteen digits always fit in a signed 64-bit integer; nineteen might not.
  if (plain.size() > 18) return std::nullopt;
  return text_routines::parse_i64(plain);
}

// "2个", "2,000名": the counting form of a leading two, the measure word as
// written; other counts are the cardinal's.
RuleResult chineseCount(std::string_view trimmed) {
  constexpr std::string_view kTo = "\u5230";
  for (const std::string_view measureWord : kMeasureWords) {
    // Several entries can end the same text, so a failed count moves on instead of returning. For
    // "2厘米" the entry "米" leaves "2厘", which is no count, and the later entry "厘米" leaves "2" and
    // gives "liang厘米".
    if (!trimmed.ends_with(measureWord)) continue;
    // "2到3个": both counts of a range before a measure word count.
    const std::string_view counts = trimmed.substr(0, trimmed.size() - measureWord.size());
    if (const std::size_t to = counts.find(kTo); to != std::string_view::npos) {
      const std::optional<std::int64_t> low = countBeforeMeasureWord(counts.substr(0, to));
      const std::optional<std::int64_t> high = countBeforeMeasureWord(counts.substr(to + kTo.size()));
      if (!low || !high) continue;
      // The range word and the measure word stay as written, so "2到3个" becomes "liang到san个".
      // Unlike a single count, a range is returned even when neither side changes.
      return count_words(*low) + std::string(kTo) + count_words(*high) + std::string(measureWord);
    }
    const std::optional<std::int64_t> value = countBeforeMeasureWord(trimmed.substr(0, trimmed.size() - measureWord.size()));
    if (!value) continue;
    const std::string words = count_words(*value);
    // With no "liang" there is nothing to add here: 3 is "san" both ways, so "3个" is left to the
    // caller's next reader.
    if (words == number_to_words(*value)) return std::nullopt;
    return words + std::string(measureWord);
  }
  return std::nullopt;
}

// "50%", "-2.5%", "0.8‰": the words of the part before the number.
RuleResult chinesePercentage(std::string_view trimmed) {
  const bool perMille = trimmed.ends_with("\u2030");
  if (!trimmed.ends_with('%') && !perMille) return std::nullopt;
  const std::string_view part = perMille ? "qian fen zhi " : "bai fen zhi ";
  // The per mille sign takes three bytes in UTF-8, the percent sign one.
  std::string_view number = text_routines::trim(trimmed.substr(0, trimmed.size() - (perMille ? 3 : 1)));
  if (number.empty()) return std::nullopt;
  const bool negative = number.starts_with('-');
  // The sign is cut off before the digit tests, which accept nothing but digits, and is put back
  // as "fu" at the end.
  if (negative) number = text_routines::trim(number.substr(1));
  std::string reading;
  if (const auto point = text_routines::split_at_first(number, U'.')) {
    if (point->first.empty() || point->second.empty() || !text_routines::all_ascii_digits(point->first) ||
        !text_routines::all_ascii_digits(point->second)) {
      return std::nullopt;
    }
    const std::optional<std::int64_t> integer = text_routines::parse_i64(point->first);
    if (!integer) return std::nullopt;
    // The digits after the point are spelled, not parsed, so their zeros are kept and their number
    // is not limited by an integer type: "0.05" gives "ling dian ling wu".
    reading = number_to_words(*integer) + " dian " + spell_digits(point->second);
  } else {
    // The number can be empty again once the minus is gone, as in "-%".
    if (number.empty() || !text_routines::all_ascii_digits(number)) return std::nullopt;
    const std::optional<std::int64_t> value = text_routines::parse_i64(number);
    if (!value) return std::nullopt;
    reading = number_to_words(*value);
  }
  // The minus word goes before the share words: "-2.5%" is "fu bai fen zhi er dian wu".
  return (negative ? "fu " : "") + std::string(part) + reading;
}

}  // namespace

// Maps written units to their words. Variant spellings need their own entries, such as "l" and
// "L", "h" and "hr", or the degree sign with a letter beside the single character for Celsius.
const SpokenUnitTable& UNITS() {
  // Built once, also when the first calls arrive on several threads at once.
  static const SpokenUnitTable units = makeTable<SpokenUnit>({
      {"mm", {"haomi"}},
      {"cm", {"limi"}},
      {"m", {"mi"}},
      {"km", {"gongli"}},
      {"in", {"yingcun"}},
      {"ft", {"yingchi"}},
      {"mi", {"yingli"}},
      {"mg", {"haoke"}},
      {"g", {"ke"}},
      {"kg", {"gongjin"}},
      {"lb", {"bang"}},
      {"oz", {"angsi"}},
      {"t", {"dun"}},
      {"ml", {"haosheng"}},
      {"l", {"sheng"}},
      {"L", {"sheng"}},
      {"km/h", {"gongli mei xiaoshi"}},
      {"mph", {"yingli mei xiaoshi"}},
      {"m/s", {"mi mei miao"}},
      {"s", {"miao"}},
      {"sec", {"miao"}},
      {"min", {"fenzhong"}},
      {"h", {"xiaoshi"}},
      {"hr", {"xiaoshi"}},
      {"\u00B0C", {"sheshidu"}},
      {"\u00B0F", {"huashidu"}},
      {"\u2103", {"sheshidu"}},
      {"m\u00B2", {"pingfangmi"}},
      {"\u33A1", {"pingfangmi"}},
      {"KB", {"qianzi jie"}},
      {"MB", {"zhaozi jie"}},
      {"GB", {"jizi jie"}},
      {"TB", {"taizi jie"}},
      {"Hz", {"hezi"}},
      {"kHz", {"qianhezi"}},
      {"MHz", {"zhaohezi"}},
      {"GHz", {"jihezi"}},
      {"mAh", {"hao an shi"}},
      {"Mbps", {"zhaobite mei miao"}},
  });
  return units;
}

const measure_rules::MeasureLanguage& language() { return kChineseMeasure; }

std::span<const std::string_view> counting_words() { return kMeasureWords; }

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  // The percentage and count readers return nothing for texts that are not theirs, so control
  // falls through. The count has to come before the general reader, or the "liang" forms could be
  // read with the plain number.
  if (RuleResult percentage = chinesePercentage(trimmed)) return percentage;
  if (RuleResult counted = chineseCount(trimmed)) return counted;
  return measure_rules::read_measure(trimmed, UNITS(), kChineseMeasure);
}

// The same reading with the caller's units in place of UNITS. The "liang" counting step is not
// part of this path.
RuleResult parse_with_units(std::string_view text, std::span<const std::pair<std::string_view, SpokenUnit>> units) {
  if (RuleResult percentage = chinesePercentage(text_routines::trim(text))) return percentage;
  return measure_rules::read_measure(text, units, kChineseMeasure);
}

}  // namespace oskeline::tn::zh::measure
