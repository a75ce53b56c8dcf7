#include "libs/oskeline/src/itn/es/decimal.h"

#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

namespace oskeline::itn::es::decimal {

const Lazy<NumberTable> TENS_MAP(cardinal::build_tens);

namespace {

using text_routines::trim;

constexpr auto SCALE_SUFFIXES = std::to_array<std::string_view>({
    "millón", "millones", "millardo", "millardos", "billón", "billones", "trillón", "trillones", "cuatrillón",
    "cuatrillones"});

// The scale words as the scale-suffix form tries them: a word that another
// ends with after that other one, so that "veinte mil cuatrillones" is not
// cut at "trillones".
constexpr auto kSpanishSuffixesLongestFirst = std::to_array<std::string_view>({
    "millón", "millones", "millardo", "millardos", "billón", "billones", "cuatrillón", "trillón", "cuatrillones",
    "trillones"});

std::optional<int> spanishTableValue(const Lazy<NumberTable>& table, std::string_view word) {
  const auto found = table.deref().find(word);
  if (found == table.deref().end()) return std::nullopt;
  return static_cast<int>(found->second);
}

// One to nine, "cero" not among them.
std::optional<int> unit_word_value(std::string_view word) {
  const std::optional<int> digit = cardinal::word_to_digit(word);
  if (!digit || *digit == 0) return std::nullopt;
  return digit;
}

// Zero to twenty-nine; "veintiuna" is no digit group.
std::optional<int> small_number_value(std::string_view word) {
  if (word == "veintiuna") return std::nullopt;
  return spanishTableValue(cardinal::ONES, word);
}

// The digits after the decimal mark, one group per number said: "cero
// cinco" gives "05", "treinta y cinco" "35", "ciento veinticinco" "125".
// Words that are no number add nothing.
std::optional<std::string> read_decimal_digits(std::string_view text) {
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  if (words.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto unitAfterY = [&](std::size_t at) -> std::optional<int> {
      if (at + 1 >= words.size() || words[at] != "y") return std::nullopt;
      return unit_word_value(words[at + 1]);
    };
    if (const std::optional<int> hundred = spanishTableValue(cardinal::HUNDREDS, words[i])) {
      int group = *hundred;
      if (i + 1 < words.size()) {
        if (const std::optional<int> ten = spanishTableValue(TENS_MAP, words[i + 1])) {
          group += *ten;
          ++i;
          if (const std::optional<int> unit = unitAfterY(i + 1)) {
            group += *unit;
            i += 2;
          }
        } else if (const std::optional<int> small = small_number_value(words[i + 1]); small && *small > 0) {
          group += *small;
          ++i;
        } else if (const std::optional<int> unit = unitAfterY(i + 1)) {
          group += *unit;
          i += 2;
        }
      }
      out += fmt::format("{}", group);
    } else if (const std::optional<int> ten = spanishTableValue(TENS_MAP, words[i])) {
      int group = *ten;
      if (const std::optional<int> unit = unitAfterY(i + 1)) {
        group += *unit;
        i += 2;
      }
      out += fmt::format("{}", group);
    } else if (const std::optional<int> small = small_number_value(words[i])) {
      out += fmt::format("{}", *small);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

struct SpanishScaleSplit {
  std::string_view rest;
  std::optional<std::string_view> scale;
};

// The text without a trailing scale word, cut by bytes ("cinco millones"
// gives "cinco" and "millones"), the longer of two fitting words taken.
SpanishScaleSplit split_scale_suffix(std::string_view raw) {
  const std::string_view text = trim(raw);
  if (text.size() < 7) return {text, std::nullopt};
  std::optional<std::string_view> best;
  for (const std::string_view scale : SCALE_SUFFIXES) {
    if (text.ends_with(scale) && (!best || scale.size() > best->size())) best = scale;
  }
  if (!best) return {text, std::nullopt};
  return {trim(text.substr(0, text.size() - best->size())), best};
}

std::optional<__int128> spanishWholePart(std::string_view words) {
  if (words == "cero") return 0;
  return cardinal::words_to_number(words);
}

// "<whole> coma <digits> [scale]" with the given spoken and written marks.
RuleResult spanishMarkedDecimal(std::string_view text, std::string_view spokenMark, char writtenMark) {
  const std::size_t found = text.find(spokenMark);
  if (found == std::string_view::npos) return std::nullopt;
  const std::string_view wholeWords = trim(text.substr(0, found));
  const std::optional<__int128> whole = spanishWholePart(wholeWords);
  if (!whole) return std::nullopt;
  const SpanishScaleSplit split = split_scale_suffix(text.substr(found + spokenMark.size()));
  // A number that holds a larger scale word than the one after it must not be
  // multiplied by it: "un billón coma cinco millones" is no decimal of millions.
  if (split.scale && (cardinal::holds_larger_scale_word(wholeWords, *split.scale) ||
                      cardinal::holds_larger_scale_word(split.rest, *split.scale))) {
    return std::nullopt;
  }
  const std::optional<std::string> digits = read_decimal_digits(trim(split.rest));
  if (!digits) return std::nullopt;
  if (split.scale) return fmt::format("{}{}{} {}", *whole, writtenMark, *digits, *split.scale);
  return fmt::format("{}{}{}", *whole, writtenMark, *digits);
}

template <std::size_t N>
bool spanishDecimalListHas(const std::array<std::string_view, N>& list, std::string_view word) {
  for (const std::string_view entry : list) {
    if (entry == word) return true;
  }
  return false;
}

RuleResult spanishDecimalBody(std::string_view text) {
  if (RuleResult comma = spanishMarkedDecimal(text, " coma ", ',')) return comma;
  if (RuleResult point = spanishMarkedDecimal(text, " punto ", '.')) return point;
  if (text.size() >= 6 && text.starts_with("punto ")) {
    if (const std::optional<std::string> digits = read_decimal_digits(trim(text.substr(6)))) {
      return fmt::format(".{}", *digits);
    }
  }
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  if (words.size() == 2 && spanishDecimalListHas(SCALE_SUFFIXES, words[1])) {
    if (const std::optional<__int128> number = spanishWholePart(words[0])) {
      return fmt::format("{} {}", *number, words[1]);
    }
  }
  for (const std::string_view scale : kSpanishSuffixesLongestFirst) {
    if (!text.ends_with(scale)) continue;
    const std::string_view rest = trim(text.substr(0, text.size() - scale.size()));
    if (rest.empty() || rest.find(' ') == std::string_view::npos) continue;
    // "un billón doscientos mil millones" is one number, left to the
    // cardinal rule, not 10^12 + 200000 millions.
    if (cardinal::holds_larger_scale_word(rest, scale)) return std::nullopt;
    const std::optional<__int128> number = cardinal::words_to_number(rest);
    if (!number) return std::nullopt;
    return fmt::format("{} {}", *number, scale);
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  std::string_view text = trim(lowered);
  std::string_view sign;
  if (text.size() >= 6 && text.starts_with("menos ")) {
    sign = "-";
    text.remove_prefix(6);
  }
  RuleResult body = spanishDecimalBody(text);
  if (!body) return std::nullopt;
  return fmt::format("{}{}", sign, *body);
}

}  // namespace oskeline::itn::es::decimal
