/*
 * Reads runs of Chinese numerals into integers and writes them back as digits. A run is first
 * checked for length and foreign characters, then cut at 亿 and 万, and the pieces below ten
 * thousand go through zh_group_to_number. zh_to_number adds the pieces up to one value and also
 * accepts 万 before 亿; format_zh_cardinal declines that form and keeps a final 万 or 亿 as a
 * character. One piece that does not read makes the whole run fail, and replace_zh_numbers then
 * copies the run unchanged.
 */
#include "libs/oskeline/src/itn/zh/cardinal.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline::itn::zh::cardinal {

namespace {


// The pointer goes into the constexpr table, so it stays valid; nullptr means the character is no
// numeral.
const ChineseNumeral* findChineseNumeral(char32_t c) {
  for (const ChineseNumeral& numeral : CHINESE_NUMERALS) {
    if (numeral.character == c) return &numeral;
  }
  return nullptr;
}

// Units and multipliers give nothing, although the table holds a value for them too: 十 is 10 there
// but no digit here.
std::optional<std::int64_t> chineseDigitValue(char32_t c) {
  const ChineseNumeral* numeral = findChineseNumeral(c);
  if (numeral == nullptr || numeral->role != NumeralRole::digit) return std::nullopt;
  return numeral->value;
}

bool isZhCardinalTenThousand(char32_t c) { return c == U'万' || c == U'萬'; }
bool isZhHundredMillion(char32_t c) { return c == U'亿' || c == U'億'; }

std::size_t zhFindFirst(std::u32string_view chars, bool (*test)(char32_t), std::size_t from = 0) {
  for (std::size_t i = from; i < chars.size(); ++i) {
    if (test(chars[i])) return i;
  }
  return std::u32string_view::npos;
}

// The multiplier ends the text, or only one 零 follows it.
bool zhEndsAfter(std::u32string_view chars, std::size_t at) {
  // 两万零 counts as ended at 万, 两万零三 does not.
  return at + 1 == chars.size() || (at + 2 == chars.size() && chars[at + 1] == U'零');
}

std::u32string_view zhSkipOneZero(std::u32string_view chars) {
  return !chars.empty() && chars.front() == U'零' ? chars.substr(1) : chars;
}

// Searches for the unit from the cursor on and adds its share to `value`. The unit may stand at
// the cursor, where it counts once (the 十 of 十五), or one place behind it with a digit between (两百
// adds 2 * 100). Farther away the group fails, which also refuses units out of order such as 一百二千.
// A missing unit is no failure: cursor and value stay as they are for the next smaller unit.
bool addChineseUnit(std::u32string_view g, std::size_t& cursor, char32_t simple, char32_t financial,
                    std::int64_t weight, bool skipZero, std::int64_t& value) {
  if (cursor >= g.size()) return true;
  std::size_t at = std::u32string_view::npos;
  for (std::size_t i = cursor; i < g.size(); ++i) {
    if (g[i] == simple || g[i] == financial) {
      at = i;
      break;
    }
  }
  if (at == std::u32string_view::npos) return true;
  if (at == cursor) {
    value += weight;
  } else if (at == cursor + 1) {
    const auto digit = chineseDigitValue(g[cursor]);
    if (!digit) return false;
    value += *digit * weight;
  } else {
    return false;
  }
  cursor = at + 1;
  // In 一千零五 the cursor steps over 零 after the thousands, so 五 is left as the ones. Tens are read
  // with skipZero false, so 十零五 does not read.
  if (skipZero && cursor < g.size() && g[cursor] == U'零') ++cursor;
  return true;
}

// Empty, a foreign character or multipliers only: no number.
bool isReadableChineseText(std::u32string_view chars, bool allowMultipliersOnly) {
  if (chars.empty() || chars.size() > LONGEST_READABLE_RUN) return false;
  bool onlyMultipliers = true;
  for (const char32_t c : chars) {
    const ChineseNumeral* numeral = findChineseNumeral(c);
    if (numeral == nullptr) return false;
    // Units count as content, so 十 alone passes while 万 alone needs allowMultipliersOnly.
    if (numeral->role != NumeralRole::multiplier) onlyMultipliers = false;
  }
  return allowMultipliersOnly || !onlyMultipliers;
}

// A multiplier with nothing before it counts once, which is how 万 becomes 1万 in the ordinal
// writer.
std::optional<std::int64_t> zhGroupOrOne(std::u32string_view piece) {
  return piece.empty() ? std::optional<std::int64_t>(1) : zh_group_to_number(piece);
}

// The value before a final multiplier, with the multiplier as it was spoken.
std::string zhWithMultiplier(std::string digits, char32_t multiplier) {
  text_routines::append_utf8(digits, multiplier);
  return digits;
}

// The rest behind 亿: a group, or a group times 10,000 (10,000 for none)
// and a group behind it that may be empty.
std::optional<std::int64_t> zhBelowHundredMillion(std::u32string_view rest) {
  const std::size_t tenThousand = zhFindFirst(rest, isZhCardinalTenThousand);
  // The caller has already answered for a text that ends at 亿, so `rest` is not empty here.
  if (tenThousand == std::u32string_view::npos) return zh_group_to_number(rest);
  std::int64_t value = 10000;
  if (tenThousand > 0) {
    const auto group = zh_group_to_number(rest.substr(0, tenThousand));
    if (!group) return std::nullopt;
    // For 一亿两千万 the rest is 两千万: the group 两千 gives 2000, and times 10,000 that is 20,000,000.
    value = *group * 10000;
  }
  const std::u32string_view behind = zhSkipOneZero(rest.substr(tenThousand + 1));
  if (behind.empty()) return value;
  const auto group = zh_group_to_number(behind);
  if (!group) return std::nullopt;
  return value + *group;
}

}  // namespace

bool is_chinese_numeral(char32_t c) { return findChineseNumeral(c) != nullptr; }
bool is_chinese_digit(char32_t c) { return chineseDigitValue(c).has_value(); }

// Takes thousands, hundreds and tens in falling order with one cursor; afterwards nothing or a
// single digit may be left. 二零二四 has no unit, so four characters remain and it gives nothing.
std::optional<std::int64_t> zh_group_to_number(std::u32string_view g) {
  if (g.empty()) return std::nullopt;
  if (g.size() == 1 && g[0] == U'零') return 0;
  std::size_t cursor = g[0] == U'零' ? 1 : 0;
  std::int64_t value = 0;
  if (!addChineseUnit(g, cursor, U'千', U'仟', 1000, true, value)) return std::nullopt;
  if (!addChineseUnit(g, cursor, U'百', U'佰', 100, true, value)) return std::nullopt;
  if (!addChineseUnit(g, cursor, U'十', U'拾', 10, false, value)) return std::nullopt;
  if (cursor == g.size()) return value;
  if (g.size() - cursor == 1) {
    const auto digit = chineseDigitValue(g[cursor]);
    if (digit) return value + *digit;
  }
  return std::nullopt;
}

// Adds up three parts from left to right: before 亿, between 亿 and 万, and behind 万. A group is at
// most 9999, so the largest total is 9,999,999,999,999,999, which fits in 64 bits.
std::optional<std::int64_t> zh_to_number(std::u32string_view chars) {
  if (!isReadableChineseText(chars, false)) return std::nullopt;
  std::int64_t total = 0;
  std::size_t cursor = 0;
  const std::size_t hundredMillion = zhFindFirst(chars, isZhHundredMillion);
  if (hundredMillion == 0) {
    total = 100000000;
  } else if (hundredMillion != std::u32string_view::npos) {
    const std::u32string_view part = chars.substr(0, hundredMillion);
    std::int64_t value = 0;
    // The part before 亿 may hold a 万 of its own: in 三万亿 it is 三万, so the value is 3 * 10,000 and
    // the total 3,000,000,000,000.
    const std::size_t tenThousand = zhFindFirst(part, isZhCardinalTenThousand);
    if (tenThousand != std::u32string_view::npos) {
      const auto before = zhGroupOrOne(part.substr(0, tenThousand));
      if (!before) return std::nullopt;
      const std::u32string_view after = zhSkipOneZero(part.substr(tenThousand + 1));
      std::int64_t behind = 0;
      if (!after.empty()) {
        const auto group = zh_group_to_number(after);
        if (!group) return std::nullopt;
        behind = *group;
      }
      value = *before * 10000 + behind;
    } else {
      const auto group = zh_group_to_number(part);
      if (!group) return std::nullopt;
      value = *group;
    }
    total = value * 100000000;
  }
  if (hundredMillion != std::u32string_view::npos) {
    cursor = hundredMillion + 1;
    if (cursor < chars.size() && chars[cursor] == U'零') ++cursor;
  }
  // Starting behind 亿 keeps a 万 that was already counted in front of it from being found again.
  const std::size_t tenThousand = zhFindFirst(chars, isZhCardinalTenThousand, cursor);
  if (tenThousand != std::u32string_view::npos) {
    if (tenThousand == cursor) {
      total += 10000;
    } else {
      const auto group = zh_group_to_number(chars.substr(cursor, tenThousand - cursor));
      if (!group) return std::nullopt;
      total += *group * 10000;
    }
    cursor = tenThousand + 1;
    if (cursor < chars.size() && chars[cursor] == U'零') ++cursor;
  }
  // A second 万 ends up in this last piece, where the group reader refuses it: 两万万 gives nothing.
  if (cursor < chars.size()) {
    const auto group = zh_group_to_number(chars.substr(cursor));
    if (!group) return std::nullopt;
    total += *group;
  }
  return total;
}

std::optional<std::int64_t> zh_to_number(std::string_view text) {
  const ideographic::DecodedText decoded = ideographic::decode(text);
  return zh_to_number(std::u32string_view(decoded.chars));
}

std::optional<std::string> format_zh_cardinal(std::u32string_view chars) {
  if (!isReadableChineseText(chars, false)) return std::nullopt;
  const std::size_t hundredMillion = zhFindFirst(chars, isZhHundredMillion);
  if (hundredMillion != std::u32string_view::npos) {
    const std::u32string_view part = chars.substr(0, hundredMillion);
    // zh_to_number reads this form, but here 三万亿 is declined and so stays as spoken in a text.
    if (zhFindFirst(part, isZhCardinalTenThousand) != std::u32string_view::npos) return std::nullopt;
    const auto value = zhGroupOrOne(part);
    if (!value) return std::nullopt;
    // 一千五百亿 ends at 亿 and gives 1,500亿; 一亿两千万 goes on and is written out as 120,000,000.
    if (zhEndsAfter(chars, hundredMillion)) return zhWithMultiplier(format_with_commas(*value), chars[hundredMillion]);
    const auto rest = zhBelowHundredMillion(zhSkipOneZero(chars.substr(hundredMillion + 1)));
    if (!rest) return std::nullopt;
    return format_with_commas(*value * 100000000 + *rest);
  }
  const std::size_t tenThousand = zhFindFirst(chars, isZhCardinalTenThousand);
  if (tenThousand != std::u32string_view::npos) {
    const auto value = zhGroupOrOne(chars.substr(0, tenThousand));
    if (!value) return std::nullopt;
    if (zhEndsAfter(chars, tenThousand)) return zhWithMultiplier(format_with_commas(*value), chars[tenThousand]);
    const auto rest = zh_group_to_number(zhSkipOneZero(chars.substr(tenThousand + 1)));
    if (!rest) return std::nullopt;
    return format_with_commas(*value * 10000 + *rest);
  }
  const auto value = zh_group_to_number(chars);
  if (!value) return std::nullopt;
  return format_with_commas(*value);
}

std::optional<std::string> format_zh_cardinal(std::string_view text) {
  const ideographic::DecodedText decoded = ideographic::decode(text);
  return format_zh_cardinal(std::u32string_view(decoded.chars));
}

std::optional<std::string> format_zh_ordinal(std::string_view text) {
  const ideographic::DecodedText decoded = ideographic::decode(text);
  const std::u32string_view chars(decoded.chars);
  // Multipliers alone are let through here, unlike in the cardinal writer, so that 万 can become
  // 1万.
  if (!isReadableChineseText(chars, true)) return std::nullopt;
  // 亿 is tried first, so a text holding both is cut at the higher multiplier.
  for (bool (*multiplier)(char32_t) : {isZhHundredMillion, isZhCardinalTenThousand}) {
    const std::size_t at = zhFindFirst(chars, multiplier);
    if (at == std::u32string_view::npos) continue;
    const auto value = zhGroupOrOne(chars.substr(0, at));
    if (!value) return std::nullopt;
    if (zhEndsAfter(chars, at)) return zhWithMultiplier(std::to_string(*value), chars[at]);
    // More follows the multiplier, so the whole text is read anew: 三万五千 gives 35000. 亿万 gets this
    // far too, but zh_to_number refuses multipliers alone.
    const auto whole = zh_to_number(chars);
    if (!whole) return std::nullopt;
    return std::to_string(*whole);
  }
  const auto value = zh_group_to_number(chars);
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

std::optional<std::string> format_zh_money(std::string_view text) {
  // The multiplier is multiplied out rather than kept: 三万 gives 30000.
  const auto value = zh_to_number(text);
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

std::string replace_zh_numbers(std::string_view text) {
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < d.size()) {
    if (!is_chinese_numeral(d.chars[i])) {
      out += d.slice(i, i + 1);
      ++i;
      continue;
    }
    // The run is taken whole and `i` then jumps to its end, so an unreadable run such as 二零二四 is
    // not rewritten in part.
    const std::size_t end = d.run_forward(i, is_chinese_numeral);
    const auto written = format_zh_cardinal(d.span(i, end));
    out += written ? std::string_view(*written) : d.slice(i, end);
    i = end;
  }
  return out;
}

}  // namespace oskeline::itn::zh::cardinal
