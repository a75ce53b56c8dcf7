/*
 * Reads quantities with units as words, trying a duration such as "2h 5m" first. measureWords then
 * tries a decimal with a letter suffix, two dimensions with an area or volume unit, a number
 * before a unit from the table, and last a unit per another unit. Each reader returns nothing when
 * the text is not its own, which passes the text on to the next. Counts are mostly held in 128
 * bits, and the unit table is shared and not changed once built.
 */
#include "libs/oskeline/src/tn/en/measure.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/word_table.h"

#include <iterator>

namespace oskeline::tn::en::measure {

namespace {

// Kept apart from UNITS(), which lacks spellings with a plain digit such as "m2". Only plurals are
// stored, since two dimensions are always spoken with the plural.
constexpr std::pair<std::string_view, std::string_view> kEnglishDimensionUnits[] = {
    {"m2", "square meters"},       {"m\u00B2", "square meters"},       {"km2", "square kilometers"},
    {"km\u00B2", "square kilometers"}, {"cm2", "square centimeters"}, {"cm\u00B2", "square centimeters"},
    {"mm2", "square millimeters"}, {"mm\u00B2", "square millimeters"}, {"ft2", "square feet"},
    {"m3", "cubic meters"},        {"m\u00B3", "cubic meters"},        {"km3", "cubic kilometers"},
    {"km\u00B3", "cubic kilometers"},
};

// Lower case is required here, because scaledQuantity lowers the written word before comparing.
constexpr std::string_view kEnglishMeasureScaleWords[] = {"thousand", "million", "billion", "trillion"};

bool isEnglishAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True for empty text, so a caller that needs a letter has to check for that itself.
bool allEnglishAsciiLetters(std::string_view text) {
  for (const char c : text) {
    if (!isEnglishAsciiLetter(c)) return false;
  }
  return true;
}

// Non-empty ASCII digits that fit 128 bits.
std::optional<unsigned __int128> measureCount(std::string_view text) {
  if (text.empty() || !text_routines::all_ascii_digits(text)) return std::nullopt;
  return parse_u128(text);
}

// "2.5-inch", "1.5x": a decimal and a letter word spoken as written.
RuleResult decimalWithLetterSuffix(std::string_view text) {
  std::string_view number;
  std::string suffix;
  // A hyphen decides the form at once: if what follows is not all letters, the text is refused
  // without a look at a final "x". "-2.5x" is refused this way.
  if (const auto hyphen = text_routines::split_at_first(text, U'-')) {
    if (hyphen->second.empty() || !allEnglishAsciiLetters(hyphen->second)) return std::nullopt;
    number = hyphen->first;
    suffix = hyphen->second;
  } else if (text.ends_with('x') || text.ends_with('X')) {
    number = text.substr(0, text.size() - 1);
    suffix = "x";
  } else {
    return std::nullopt;
  }
  // The point is required, so "15-inch" is not read here. A second point, as in "1.2.3x", fails
  // the digit check, and ".5x" fails because measureCount refuses an empty whole part.
  const auto point = text_routines::split_at_first(number, U'.');
  if (!point || point->second.empty() || !text_routines::all_ascii_digits(point->second)) return std::nullopt;
  const std::optional<unsigned __int128> integer = measureCount(text_routines::remove_commas(point->first));
  if (!integer) return std::nullopt;
  return number_to_words_and(*integer) + " point " + spell_digits(point->second) + " " + suffix;
}

// "10x20 m2": two counts and an area or volume unit.
RuleResult dimensionReading(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  // Everything after the first space must equal a listed unit, so a second space or trailing text
  // fails.
  const std::string_view unit = text.substr(space + 1);
  std::optional<std::string_view> spokenUnit;
  for (const auto& [written, spoken] : kEnglishDimensionUnits) {
    if (written == unit) spokenUnit = spoken;
  }
  if (!spokenUnit) return std::nullopt;
  const std::size_t times = text.substr(0, space).find_first_of("xX");
  if (times == std::string_view::npos) return std::nullopt;
  const std::optional<unsigned __int128> first = measureCount(text.substr(0, times));
  // In "10x20 m2" times is 2 and space is 5, which leaves 5 - 2 - 1 = 2 characters, "20". A third
  // factor, as in "10x20x30 m3", would land in this piece and be refused.
  const std::optional<unsigned __int128> second = measureCount(text.substr(times + 1, space - times - 1));
  if (!first || !second) return std::nullopt;
  return number_to_words_and(*first) + " by " + number_to_words_and(*second) + " " + std::string(*spokenUnit);
}

// "3 million" before a unit: a plain count and a scale word in any letter case.
RuleResult scaledQuantity(std::string_view number) {
  // Walks back one code point at a time to the last white space, so a multi-byte space is not cut
  // in two. For "3 million" it stops with end at 2, giving "million" after it and "3" before it.
  std::size_t end = number.size();
  while (end > 0) {
    const text_routines::CodePoint c = text_routines::decode_before(number, end);
    if (text_routines::is_white_space(c.value)) {
      const std::string word = text_routines::ascii_lower(number.substr(end));
      bool scale = false;
      for (const std::string_view candidate : kEnglishMeasureScaleWords) scale = scale || candidate == word;
      if (!scale) return std::nullopt;
      // The count must be whole: "2.5 million" is refused here, and unitQuantity then refuses it
      // too because of its letters.
      const std::optional<unsigned __int128> count =
          measureCount(text_routines::remove_commas(number.substr(0, end - c.size)));
      if (!count) return std::nullopt;
      return number_to_words_and(*count) + " " + word;
    }
    end -= c.size;
  }
  return std::nullopt;
}

// The reading of a number before a unit: the number words and whether the
// unit is spoken in its singular.
struct MeasureQuantity {
  std::string words;
  // Set only for a whole number of magnitude 1. Decimals and scaled counts take the plural, as in
  // "one point zero meters" and "one million meters".
  bool singular = false;
};

std::optional<MeasureQuantity> unitQuantity(std::string_view key, std::string_view number) {
  // A comma makes the text longer than four characters, so "1,000 s" is still read as seconds, and
  // so is "1991 s", which does not end in zero.
  if (key == "s" && number.size() == 4 && text_routines::all_ascii_digits(number) && number.back() == '0') {
    return std::nullopt;  // "1990 s" is a decade, not seconds
  }
  // Has to come before the digit check below, which would refuse the letters of the scale word.
  if (RuleResult scaled = scaledQuantity(number)) return MeasureQuantity{std::move(*scaled), false};
  const bool negative = number.starts_with('-');
  // The sign is taken off because the value is read as unsigned; "minus" is put back in front of
  // the words.
  if (negative) number = text_routines::trim(number.substr(1));
  const std::string digits = text_routines::remove_commas(number);
  if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  const std::string_view sign = negative ? "minus " : "";
  if (const auto point = text_routines::split_at_first(digits, U'.')) {
    // A fraction without a digit would be spoken "point" and nothing.
    if (spell_digits(point->second).empty()) return std::nullopt;
    // Stays zero when nothing stands before the point, so ".5 m" is "zero point five meters".
    std::int64_t integer = 0;
    if (!point->first.empty()) {
      // A whole part before a point has to fit 64 bits, while a number without a point may use
      // 128. Only digits can reach this call, so the value is not negative and the cast below
      // keeps it.
      const std::optional<std::int64_t> value = text_routines::parse_i64(point->first);
      if (!value) return std::nullopt;
      integer = *value;
    }
    return MeasureQuantity{std::string(sign) + number_to_words_and(static_cast<unsigned __int128>(integer)) +
                               " point " + spell_digits(point->second),
                           false};
  }
  const std::optional<unsigned __int128> value = parse_u128(digits);
  if (!value) return std::nullopt;
  // The sign is not part of the value, so "-1" takes the singular: "minus one degree Celsius".
  return MeasureQuantity{std::string(sign) + number_to_words_and(*value), *value == 1};
}

// A template so that it accepts both the hash table and a plain list of entries. Candidates come
// longest key first, and the first one whose number can be read wins; the others are passed over.
template <typename Entries>
RuleResult tableUnitReading(std::string_view text, const Entries& units) {
  for (const auto& candidate : match_units(text, units)) {
    if (const auto quantity = unitQuantity(candidate.key, candidate.number)) {
      return quantity->words + " " +
             std::string(quantity->singular ? candidate.entry.singular : candidate.entry.plural);
    }
  }
  return std::nullopt;
}

template <typename Entries>
RuleResult measureWords(std::string_view text, const Entries& units) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  if (RuleResult reading = decimalWithLetterSuffix(trimmed)) return reading;
  if (RuleResult reading = dimensionReading(trimmed)) return reading;
  // Comes before the split at a slash, so "100 km/h" is found as one unit and gets its own
  // wording.
  if (RuleResult reading = tableUnitReading(trimmed, units)) return reading;

  // "5 kg/m": a unit per a unit the table holds.
  const auto slash = text_routines::split_at_first(trimmed, U'/');
  if (!slash) return std::nullopt;
  const UnitTable& table = UNITS();
  // The unit after the slash must be a table key exactly, apart from outer spaces. It is looked up
  // in UNITS() even when the caller passed its own units, which affect only the left side.
  const auto per = table.find(text_routines::trim(slash->second));
  if (per == table.end()) return std::nullopt;
  const std::string_view left = text_routines::trim(slash->first);
  // The text before the first slash holds no slash itself, so this goes one level deep. "5 kg/m"
  // reads "5 kg" here and becomes "five kilograms per meter".
  RuleResult leftReading = measureWords(left, units);
  if (!leftReading) {
    // A bare count may also stand before the slash: "5/m" is "five per meter".
    const std::optional<unsigned __int128> count = measureCount(text_routines::remove_commas(left));
    if (!count) return std::nullopt;
    leftReading = number_to_words_and(*count);
  }
  return *leftReading + " per " + std::string(per->second.singular);
}

// For units whose plural is the same word, such as hertz and percent.
UnitInfo englishUnit(std::string_view singular) { return {singular, singular}; }

}  // namespace

// Letter case counts in the keys, which is why "l" and "L" or "mbps" and "Mbps" are listed
// separately. Each entry holds the singular, then the plural.
const UnitTable& UNITS() {
  // Built once, also when the first calls arrive on several threads at once.
  static const UnitTable units = [] {
    UnitTable table = makeTable<UnitInfo>({
        {"mm", {"millimeter", "millimeters"}},
        {"cm", {"centimeter", "centimeters"}},
        {"m", {"meter", "meters"}},
        {"km", {"kilometer", "kilometers"}},
        {"in", {"inch", "inches"}},
        {"ft", {"foot", "feet"}},
        {"yd", {"yard", "yards"}},
        {"mi", {"mile", "miles"}},
        {"mg", {"milligram", "milligrams"}},
        {"g", {"gram", "grams"}},
        {"kg", {"kilogram", "kilograms"}},
        {"lb", {"pound", "pounds"}},
        {"lbs", {"pound", "pounds"}},
        {"oz", {"ounce", "ounces"}},
        {"t", {"ton", "tons"}},
        {"ml", {"milliliter", "milliliters"}},
        {"l", {"liter", "liters"}},
        {"L", {"liter", "liters"}},
        {"gal", {"gallon", "gallons"}},
        {"km/h", {"kilometer per hour", "kilometers per hour"}},
        {"kmh", {"kilometer per hour", "kilometers per hour"}},
        {"mph", {"mile per hour", "miles per hour"}},
        {"m/s", {"meter per second", "meters per second"}},
        {"kph", {"kilometer per hour", "kilometers per hour"}},
        {"mbps", {"megabit per second", "megabits per second"}},
        {"gbps", {"gigabit per second", "gigabits per second"}},
        {"kbps", {"kilobit per second", "kilobits per second"}},
        {"s", {"second", "seconds"}},
        {"sec", {"second", "seconds"}},
        {"min", {"minute", "minutes"}},
        // Plural abbreviations, written as "hrs" and "lbs" are.
        {"mins", {"minute", "minutes"}},
        {"secs", {"second", "seconds"}},
        {"h", {"hour", "hours"}},
        {"hr", {"hour", "hours"}},
        {"hrs", {"hour", "hours"}},
        {"\u00B0C", {"degree Celsius", "degrees Celsius"}},
        {"\u00B0F", {"degree Fahrenheit", "degrees Fahrenheit"}},
        {"\u00B0K", englishUnit("kelvin")},
        {"C", {"degree Celsius", "degrees Celsius"}},
        {"F", {"degree Fahrenheit", "degrees Fahrenheit"}},
        {"KB", {"kilobyte", "kilobytes"}},
        {"MB", {"megabyte", "megabytes"}},
        {"GB", {"gigabyte", "gigabytes"}},
        {"TB", {"terabyte", "terabytes"}},
        {"sq ft", {"square foot", "square feet"}},
        {"sq m", {"square meter", "square meters"}},
        {"sq km", {"square kilometer", "square kilometers"}},
        {"mm\u00B2", {"square millimeter", "square millimeters"}},
        {"cm\u00B2", {"square centimeter", "square centimeters"}},
        {"m\u00B2", {"square meter", "square meters"}},
        {"km\u00B2", {"square kilometer", "square kilometers"}},
        {"mm\u00B3", {"cubic millimeter", "cubic millimeters"}},
        {"cm\u00B3", {"cubic centimeter", "cubic centimeters"}},
        {"m\u00B3", {"cubic meter", "cubic meters"}},
        {"km\u00B3", {"cubic kilometer", "cubic kilometers"}},
        {"Hz", englishUnit("hertz")},
        {"kHz", englishUnit("kilohertz")},
        {"MHz", englishUnit("megahertz")},
        {"GHz", englishUnit("gigahertz")},
        {"psi", englishUnit("p s i")},
        {"atm", {"atmosphere", "atmospheres"}},
        {"%", englishUnit("percent")},
        {"\u2030", englishUnit("per mille")},
        {"mAh", {"milliamp hour", "milliamp hours"}},
        {"Mbps", {"megabit per second", "megabits per second"}},
        {"Gbps", {"gigabit per second", "gigabits per second"}},
        {"W", {"watt", "watts"}},
        {"kW", {"kilowatt", "kilowatts"}},
        {"kWh", {"kilowatt hour", "kilowatt hours"}},
        {"V", {"volt", "volts"}},
        {"fps", {"frame per second", "frames per second"}},
    });
    return table;
  }();
  return units;
}

// Zero takes the plural, as in "zero minutes".
std::string duration_part(std::int64_t count, std::string_view singular, std::string_view plural) {
  return number_to_words(count) + " " + std::string(count == 1 ? singular : plural);
}

// Walks the text once, expecting hours, minutes and seconds in that order, each as one or two
// digits directly followed by its letters. "1h 5m" gives "one hour five minutes". A longer number
// such as "100h" finds no letter after its second digit and is left to the unit table.
RuleResult duration(std::string_view text) {
  struct Part {
    // An empty view fills the slot of a part with one spelling. The search must skip it, since any
    // text starts with the empty text.
    std::string_view letters[2];
    std::string_view singular;
    std::string_view plural;
  };
  // The order is the order in which parts must be written, and index 0 must stay hours, because
  // the loop below recognises them by it.
  static constexpr Part kParts[] = {
      {{"h", ""}, "hour", "hours"}, {{"min", "m"}, "minute", "minutes"}, {{"s", ""}, "second", "seconds"}};
  const std::string_view t = text_routines::trim(text);
  std::string out;
  std::size_t at = 0;
  std::size_t read = 0;
  bool hours = false;
  for (std::size_t part = 0; part < std::size(kParts) && at < t.size(); ++part) {
    std::size_t end = at;
    while (end < t.size() && end - at < 2 && t[end] >= '0' && t[end] <= '9') ++end;
    // Leaving the loop with text still unread makes the final check refuse it.
    if (end == at) break;
    std::string_view letter;
    for (const std::string_view candidate : kParts[part].letters) {
      // The letter must be followed by the end, a space or a digit. That admits "1h30m" but keeps
      // "2hrs" from being read as "2h" with "rs" left over.
      if (!candidate.empty() && t.substr(end).starts_with(candidate) &&
          (end + candidate.size() == t.size() || t[end + candidate.size()] == ' ' ||
           (t[end + candidate.size()] >= '0' && t[end + candidate.size()] <= '9'))) {
        letter = candidate;
        break;
      }
    }
    if (letter.empty()) {
      // The position has not moved, so the same digits are tried again as the next part. After a
      // part has been read no skipping is allowed, which refuses "1h 20s".
      if (read == 0) continue;  // a duration may open with minutes
      return std::nullopt;
    }
    const std::optional<std::int64_t> count = text_routines::parse_i64(t.substr(at, end - at));
    if (!count) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += duration_part(*count, kParts[part].singular, kParts[part].plural);
    hours = hours || part == 0;
    ++read;
    at = end + letter.size();
    // One space at most is passed over; with two, the next round finds no digit and the text is
    // refused.
    if (at < t.size() && t[at] == ' ') ++at;
  }
  // Minutes or seconds alone, or "3m 20" with no letter, are no duration read here.
  if (at != t.size() || read == 0 || (read == 1 && !hours)) return std::nullopt;
  return out;
}

RuleResult parse(std::string_view text) {
  // A lone "5m" is refused as a duration and goes on to the units, where it is "five meters".
  if (RuleResult reading = duration(text)) return reading;
  return measureWords(text, UNITS());
}

// Leaves out the duration reader, so "2h 5m" gives nothing here although parse reads it.
RuleResult parse_with_units(std::string_view text, std::span<const std::pair<std::string_view, UnitInfo>> units) {
  return measureWords(text, units);
}

}  // namespace oskeline::tn::en::measure
