/*
 * Turns a spoken ordinal number into digits with their ending, as in "21st". Only the last word is
 * looked up in the ordinal tables, while the words before it are read as a cardinal number. The
 * two are added, or the whole phrase is read again as a cardinal when the last word is a scale. A
 * step that fails gives nothing.
 */
#include "libs/oskeline/src/itn/en/ordinal.h"

#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <span>
#include <string>
#include <vector>

namespace oskeline::itn::en::ordinal {

namespace {

std::optional<std::int64_t> ordinalWordValue(const NumberTable& table, std::string_view word) {
  const auto found = table.find(word);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

// The last two digits are tested before the last one, because 11 to 13 take "th" in each hundred:
// 111 gives "th", 121 gives "st".
std::string_view ordinalSuffix(__int128 number) {
  const __int128 lastTwo = number % 100;
  if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) return "th";
  switch (static_cast<int>(number % 10)) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string lowered = text_routines::unicode_lower(text);
  const std::vector<std::string_view> words = text_routines::split_white_space(lowered);
  if (words.empty()) return std::nullopt;
  const std::string_view last = words.back();
  std::optional<std::int64_t> value = ordinalWordValue(ORDINAL_ONES.deref(), last);
  if (!value) value = ordinalWordValue(ORDINAL_TENS.deref(), last);
  bool scale = false;
  if (!value) {
    value = ordinalWordValue(ORDINAL_SCALES.deref(), last);
    scale = value.has_value();
  }
  if (!value) return std::nullopt;

  __int128 number = *value;
  if (words.size() > 1) {
    const std::string prefix = text_routines::join_words(std::span(words).first(words.size() - 1));
    // The prefix must be a number by itself even before a scale word, although its value is used
    // only in the sum.
    const std::optional<__int128> before = cardinal::words_to_number(prefix);
    if (!before) return std::nullopt;
    // Stays empty when the sum overflows 128 bits or the rebuilt phrase cannot be read. For
    // "twenty first" it becomes 20 + 1 = 21.
    std::optional<__int128> whole;
    if (scale) {
      // The whole phrase with its last word in cardinal form, so that the
      // scale multiplies only its own group ("two thousand three hundredth"
      // is 2300th, not 2003 hundred).
      whole = cardinal::words_to_number(prefix + " " + std::string(last.substr(0, last.size() - 2)));
    } else if (__int128 sum = 0; !__builtin_add_overflow(*before, *value, &sum)) {
      whole = sum;
    }
    if (!whole) return std::nullopt;
    number = *whole;
  }
  return fmt::format("{}{}", number, ordinalSuffix(number));
}

}  // namespace oskeline::itn::en::ordinal
