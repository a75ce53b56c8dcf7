/*
 * Reads digits with an ordinal suffix by turning the number into cardinal words and making the
 * last word ordinal. `parse` checks the suffix against the value: a fitting one leads through
 * `ordinal_words` to `ordinalize`, any other is spoken after the number. Other rules can call
 * those two directly, with an integer or with words already made.
 */
#include "libs/oskeline/src/tn/en/ordinal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"

#include <span>
#include <utility>

namespace oskeline::tn::en::ordinal {

namespace {

// Words missing here, such as "zero" and "quadrillion", get a plain "th" in `ordinalize`, so only
// those a bare "th" would misspell must be listed.
constexpr std::pair<std::string_view, std::string_view> kEnglishOrdinalWords[] = {
    {"one", "first"},          {"two", "second"},        {"three", "third"},        {"four", "fourth"},
    {"five", "fifth"},         {"six", "sixth"},         {"seven", "seventh"},      {"eight", "eighth"},
    {"nine", "ninth"},         {"ten", "tenth"},         {"eleven", "eleventh"},    {"twelve", "twelfth"},
    {"thirteen", "thirteenth"}, {"fourteen", "fourteenth"}, {"fifteen", "fifteenth"}, {"sixteen", "sixteenth"},
    {"seventeen", "seventeenth"}, {"eighteen", "eighteenth"}, {"nineteen", "nineteenth"},
    {"twenty", "twentieth"},   {"thirty", "thirtieth"},  {"forty", "fortieth"},     {"fifty", "fiftieth"},
    {"sixty", "sixtieth"},     {"seventy", "seventieth"}, {"eighty", "eightieth"},  {"ninety", "ninetieth"},
    {"hundred", "hundredth"},  {"thousand", "thousandth"}, {"million", "millionth"}, {"billion", "billionth"},
    {"trillion", "trillionth"},
};

std::optional<std::string_view> englishOrdinalOf(std::string_view cardinalWord) {
  for (const auto& [cardinal, ordinal] : kEnglishOrdinalWords) {
    if (cardinal == cardinalWord) return ordinal;
  }
  return std::nullopt;
}

// The suffix an English ordinal of this value is written with.
std::string_view expectedEnglishOrdinalSuffix(std::int64_t value) {
  // The teens are tested on the last two digits before the last one decides: 111 gives 11 and
  // "th", 121 gives 21 and then "st".
  const std::int64_t lastTwo = value % 100;
  if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) return "th";
  switch (value % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

}  // namespace

std::string ordinalize(std::string_view words) {
  const std::vector<std::string_view> split = text_routines::split_white_space(words);
  if (split.empty()) return std::string(words);
  const std::optional<std::string_view> last = englishOrdinalOf(split.back());
  if (!last) return std::string(words) + "th";
  // A lone word returns early, since the join below would put a blank in front of it.
  if (split.size() == 1) return std::string(*last);
  return text_routines::join_words(std::span(split).first(split.size() - 1)) + " " + std::string(*last);
}

// Only the last word changes, so a sign stays in front: -21 is "minus twenty first".
std::string ordinal_words(std::int64_t n) { return ordinalize(number_to_words(n)); }

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  // Shorter texts would make the unsigned `size() - 2` wrap around.
  if (trimmed.size() < 2) return std::nullopt;
  const std::string_view suffix = trimmed.substr(trimmed.size() - 2);
  if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
  const std::string number = text_routines::remove_commas(trimmed.substr(0, trimmed.size() - 2));
  // Refuses signs and points as well as a bare "th", so the value is not negative below.
  if (number.empty() || !text_routines::all_ascii_digits(number)) return std::nullopt;
  const std::optional<std::int64_t> value = text_routines::parse_i64(number);
  if (!value) return std::nullopt;
  if (suffix == expectedEnglishOrdinalSuffix(*value)) return ordinal_words(*value);
  // A suffix that does not fit the number is read as written, after the
  // number as a cardinal.
  const std::string words =
      *value > 99 ? text_routines::join_words(digit_words(number)) : number_to_words(*value);
  // "21th" is "twenty one th". Above 99 the digits are read one by one, so "101th" is "one zero
  // one th".
  return words + " " + std::string(suffix);
}

}  // namespace oskeline::tn::en::ordinal
