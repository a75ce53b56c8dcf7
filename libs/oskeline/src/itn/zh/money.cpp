/*
 * Moves currency words in front of their amounts as symbols, so 三百美元 becomes US$300. `process`
 * makes one pass for each currency, feeding each result to the next. A pass finds the word,
 * gathers the amount characters before it, and has `zhAmount` choose between whole and point
 * amounts. Unlike the decimal rule, amounts get no thousands separators.
 */
#include "libs/oskeline/src/itn/zh/money.h"

#include "libs/oskeline/src/itn/zh/cardinal.h"
#include "libs/oskeline/src/itn/zh/decimal.h"
#include "libs/oskeline/src/text_routines.h"

#include <array>
#include <utility>

namespace oskeline::itn::zh::money {

namespace {

// The words ending in 元 come before the bare 元, so that theirs is gone
// when its pass runs.
constexpr std::array<std::pair<std::u32string_view, std::string_view>, 7> CURRENCIES = {{
    {U"印度卢布", "₹"},
    {U"美元", "US$"},
    {U"欧元", "€"},
    {U"英镑", "£"},
    {U"韩元", "₩"},
    {U"日元", "JPY¥"},
    {U"元", "¥"},
}};

bool isZhAmountCharacter(char32_t c) { return cardinal::is_chinese_numeral(c) || c == U'点' || c == U'點'; }
bool isZhTenThousand(char32_t c) { return c == U'万' || c == U'萬'; }

std::string zhDigitsWithMultiplier(std::int64_t value, char32_t multiplier) {
  std::string out = std::to_string(value);
  text_routines::append_utf8(out, multiplier);
  return out;
}

// Keeps 万 or 萬 as a character when it ends the amount: 三百万 gives 300万, and a single 零 behind it is
// dropped. When more follows, the whole run is read as one number, so 三万五千 gives 35000.
std::optional<std::string> zhWholeAmount(std::u32string_view run) {
  std::size_t multiplier = std::u32string_view::npos;
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (isZhTenThousand(run[i])) {
      multiplier = i;
      break;
    }
  }
  if (multiplier != std::u32string_view::npos) {
    // A 万 with nothing before it counts as one, giving 1万.
    const auto value = multiplier == 0 ? std::optional<std::int64_t>(1) : cardinal::zh_to_number(run.substr(0, multiplier));
    if (!value) return std::nullopt;
    if (multiplier + 1 == run.size() || (multiplier + 2 == run.size() && run[multiplier + 1] == U'零')) {
      return zhDigitsWithMultiplier(*value, run[multiplier]);
    }
  }
  const auto whole = cardinal::zh_to_number(run);
  if (!whole) return std::nullopt;
  return std::to_string(*whole);
}

// A 万 or 萬 at the end is set aside before the digits are read and put back afterwards: 三点五万 gives
// 3.5万. A missing integer part or missing digits give no amount.
std::optional<std::string> zhPointAmount(std::u32string_view run, std::size_t point) {
  const std::u32string_view integerPart = run.substr(0, point);
  // `zhAmount` looks for 点 before 點, so a 點 can still stand in the part before `point`; such a run
  // is refused.
  for (const char32_t c : integerPart) {
    if (!cardinal::is_chinese_numeral(c)) return std::nullopt;
  }
  const auto integer = integerPart.empty() ? std::nullopt : cardinal::zh_to_number(integerPart);
  if (!integer) return std::nullopt;
  std::u32string_view fraction = run.substr(point + 1);
  if (fraction.empty()) return std::nullopt;
  char32_t multiplier = 0;
  if (isZhTenThousand(fraction.back())) {
    if (fraction.size() == 1) return std::nullopt;
    multiplier = fraction.back();
    fraction.remove_suffix(1);
  }
  std::string digits;
  decimal::fraction_digits(fraction, digits);
  if (digits.empty()) return std::nullopt;
  std::string out = std::to_string(*integer) + '.' + digits;
  if (multiplier != 0) text_routines::append_utf8(out, multiplier);
  return out;
}

std::optional<std::string> zhAmount(std::u32string_view run) {
  std::size_t point = run.find(U'点');
  if (point == std::u32string_view::npos) point = run.find(U'點');
  if (point == std::u32string_view::npos) return zhWholeAmount(run);
  return zhPointAmount(run, point);
}

std::string zhCurrencyPass(std::string_view text, std::u32string_view word, std::string_view symbol) {
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  std::size_t rest = 0;
  while (true) {
    const std::size_t at = d.find(word, rest);
    if (at == d.size()) break;
    const std::size_t behind = at + word.size();
    // 公元 and 纪元 are era words that happen to end in 元, so they are copied as they stand.
    if (word == U"元" && at > 0 && (d.chars[at - 1] == U'公' || d.chars[at - 1] == U'纪')) {
      out += d.slice(rest, behind);
      rest = behind;
      continue;
    }
    const std::size_t runStart = d.run_back(at, rest, isZhAmountCharacter);
    out += d.slice(rest, runStart);
    // A currency word with no amount before it stays a word.
    if (runStart == at) {
      out += d.slice(at, behind);
    } else {
      const auto amount = zhAmount(d.span(runStart, at));
      out += symbol;
      // An unreadable run keeps its own characters, but the symbol still goes in front and the
      // word is dropped.
      out += amount ? std::string_view(*amount) : d.slice(runStart, at);
    }
    rest = behind;
  }
  out += d.slice(rest, d.size());
  return out;
}

}  // namespace

std::string process(std::string_view text) {
  std::string out(text);
  for (const auto& [word, symbol] : CURRENCIES) out = zhCurrencyPass(out, word, symbol);
  return out;
}

}  // namespace oskeline::itn::zh::money
