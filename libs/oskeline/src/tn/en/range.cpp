#include "libs/oskeline/src/tn/en/range.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/cardinal.h"
#include "libs/oskeline/src/tn/en/date.h"
#include "libs/oskeline/src/tn/en/measure.h"
#include "libs/oskeline/src/tn/en/money.h"
#include "libs/oskeline/src/tn/en/ordinal.h"
#include "libs/oskeline/src/tn/en/time.h"

namespace oskeline::tn::en::range {

namespace {

constexpr std::string_view kEnglishRangeCurrencySigns[] = {"$", "\u00A3", "\u00A5", "\u20A9", "\u20AC"};

struct RangeSides {
  std::string_view left;
  std::string_view right;
};

// The trimmed texts before and after the first `separator`, both non-empty.
std::optional<RangeSides> rangeSidesAt(std::string_view text, char separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  const RangeSides sides{text_routines::trim(text.substr(0, at)), text_routines::trim(text.substr(at + 1))};
  if (sides.left.empty() || sides.right.empty()) return std::nullopt;
  return sides;
}

RuleResult joinedRange(const RuleResult& left, std::string_view joint, const RuleResult& right) {
  if (!left || !right) return std::nullopt;
  return *left + std::string(joint) + *right;
}

bool startsWithRangeCurrency(std::string_view text) {
  for (const std::string_view sign : kEnglishRangeCurrencySigns) {
    if (text.starts_with(sign)) return true;
  }
  return false;
}

// An optional apostrophe, digits and a final "s": "1990s", "'90s".
bool hasDecadeShape(std::string_view text) {
  if (!text.ends_with('s')) return false;
  text.remove_suffix(1);
  if (text.starts_with('\'')) text.remove_prefix(1);
  return !text.empty() && text_routines::all_ascii_digits(text);
}

// "555-1234", "0800-123456": a local number of three and four digits, or
// digits with a leading zero, is a telephone number, which the telephone
// rule reads; a range never begins with a zero.
bool telephoneShaped(const RangeSides& sides) {
  if (!text_routines::all_ascii_digits(sides.left) || !text_routines::all_ascii_digits(sides.right)) return false;
  if (sides.left.size() + sides.right.size() < 7) return false;
  return (sides.left.size() == 3 && sides.right.size() == 4) || sides.left.front() == '0' ||
         sides.right.front() == '0';
}

// One to four digits, no zero in front.
bool wholeAmount(std::string_view text) {
  return !text.empty() && text.size() <= 4 && text.front() != '0' && text_routines::all_ascii_digits(text);
}

RuleResult hyphenRange(const RangeSides& sides) {
  if (telephoneShaped(sides)) return std::nullopt;
  if (startsWithRangeCurrency(sides.left) && startsWithRangeCurrency(sides.right)) {
    return joinedRange(money::parse(sides.left), " to ", money::parse(sides.right));
  }
  // "$5-10": the sign serves the second amount too.
  for (const std::string_view sign : kEnglishRangeCurrencySigns) {
    if (!sides.left.starts_with(sign)) continue;
    if (!wholeAmount(sides.left.substr(sign.size())) || !wholeAmount(sides.right)) return std::nullopt;
    return joinedRange(money::parse(sides.left), " to ", money::parse(std::string(sign) + std::string(sides.right)));
  }
  if (RuleResult reading = joinedRange(time::parse(sides.left), " to ", time::parse(sides.right))) return reading;
  if (const RuleResult measure = measure::parse(sides.right)) {
    return joinedRange(cardinal::parse(sides.left), " to ", measure);
  }
  if (hasDecadeShape(sides.left) && hasDecadeShape(sides.right)) {
    return joinedRange(date::parse(sides.left), " to ", date::parse(sides.right));
  }
  if (sides.left.size() == 4 && text_routines::all_ascii_digits(sides.left) &&
      text_routines::all_ascii_digits(sides.right)) {
    const std::optional<std::uint32_t> from = text_routines::parse_u32(sides.left);
    RuleResult to;
    if (sides.right.size() == 4) {
      to = date::verbalize_year(*text_routines::parse_u32(sides.right));
    } else {
      to = cardinal::parse(sides.right);
    }
    return joinedRange(date::verbalize_year(*from), " to ", to);
  }
  // "2nd-3rd".
  if (RuleResult reading = joinedRange(ordinal::parse(sides.left), " to ", ordinal::parse(sides.right))) return reading;
  return joinedRange(cardinal::parse(sides.left), " to ", cardinal::parse(sides.right));
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  // Every side the rules below read begins with a digit, a sign or a mark:
  // a text that begins with a letter is a range only after "mid-".
  const bool letterFirst =
      !trimmed.empty() && ((trimmed.front() >= 'a' && trimmed.front() <= 'z') ||
                           (trimmed.front() >= 'A' && trimmed.front() <= 'Z'));
  if (letterFirst && !trimmed.starts_with("mid-")) return std::nullopt;
  if (trimmed.starts_with("mid-")) {
    const RuleResult date = date::parse(trimmed.substr(4));
    if (!date) return std::nullopt;
    return "mid " + *date;
  }
  if (const auto sides = rangeSidesAt(trimmed, '+')) {
    return joinedRange(cardinal::parse(sides->left), " plus ", cardinal::parse(sides->right));
  }
  if (const auto sides = rangeSidesAt(trimmed, 'x')) {
    if (RuleResult reading = joinedRange(cardinal::parse(sides->left), " x ", cardinal::parse(sides->right))) {
      return reading;
    }
  }
  // An en dash parts a range as a hyphen does ("45–67").
  const std::string hyphened = text_routines::replace_all(trimmed, "\u2013", "-");
  const auto sides = rangeSidesAt(hyphened, '-');
  if (!sides) return std::nullopt;
  return hyphenRange(*sides);
}

}  // namespace oskeline::tn::en::range
