/*
 * Reads kanji numerals into integers and writes them back as grouped digits. A number is split at
 * 兆, 億 and 万, each part is read as a group below ten thousand, and inside a group a cursor moves
 * rightwards past 千, 百 and 十. Because the cursor never goes back, repeated or misplaced units
 * leave characters that fit no place, and the whole run is refused.
 */
#include "libs/oskeline/src/itn/ja/cardinal.h"

namespace oskeline::itn::ja::cardinal {

namespace {


// One unit inside a group: a digit in front of it, or none for one.
bool addKanjiUnit(std::u32string_view g, std::size_t& cursor, char32_t unit, std::uint64_t weight,
                  std::uint64_t& value) {
  if (cursor >= g.size()) return true;
  const std::size_t at = g.find(unit, cursor);
  // An absent unit is no failure: the cursor stays, and the next unit or the last digit has to
  // account for what is left.
  if (at == std::u32string_view::npos) return true;
  if (at == cursor) {
    value += weight;
  } else if (at == cursor + 1) {
    const auto digit = kanji_digit_value(g[cursor]);
    if (!digit) return false;
    value += *digit * weight;
  } else {
    // More than one character stands before the unit, as in 二三百.
    return false;
  }
  cursor = at + 1;
  return true;
}

}  // namespace

bool is_kanji_numeral(char32_t c) {
  for (const KanjiNumeral& numeral : KANJI_NUMERALS) {
    if (numeral.character == c) return true;
  }
  return false;
}

std::optional<unsigned> kanji_digit_value(char32_t c) {
  for (const KanjiNumeral& numeral : KANJI_NUMERALS) {
    if (numeral.character == c && numeral.is_digit) return static_cast<unsigned>(numeral.value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> kanji_group_to_number(std::u32string_view g) {
  std::uint64_t value = 0;
  std::size_t cursor = 0;
  const std::size_t thousand = g.find(U'千');
  if (thousand == 0) {
    value = 1000;
    cursor = 1;
  } else if (thousand == 1) {
    const auto digit = kanji_digit_value(g[0]);
    if (!digit) return std::nullopt;
    value = *digit * 1000;
    cursor = 2;
  } else if (thousand != std::u32string_view::npos) {
    return std::nullopt;
  }
  if (!addKanjiUnit(g, cursor, U'百', 100, value)) return std::nullopt;
  if (!addKanjiUnit(g, cursor, U'十', 10, value)) return std::nullopt;
  // An empty group would end here as 0, but `kanji_to_number` never passes one.
  if (cursor == g.size()) return value;
  if (g.size() - cursor == 1) {
    const auto digit = kanji_digit_value(g[cursor]);
    if (digit) return value + *digit;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> kanji_to_number(std::u32string_view chars) {
  if (chars.empty() || chars.size() > LONGEST_READABLE_RUN) return std::nullopt;
  for (const char32_t c : chars) {
    if (!is_kanji_numeral(c)) return std::nullopt;
  }
  std::uint64_t total = 0;
  std::size_t cursor = 0;
  const auto multiply = [&](char32_t multiplier, std::uint64_t weight) -> bool {
    const std::size_t at = chars.find(multiplier, cursor);
    if (at == std::u32string_view::npos) return true;
    if (at == cursor) {
      // A multiplier with nothing in front counts once, so 万 alone is 10,000.
      total += weight;
    } else {
      // In 一億二千万, 億 adds 1 × 100,000,000 and 万 adds 2000 × 10,000, together 120,000,000. In 万億 the
      // group before 億 is 万, which is no digit, so the run is refused.
      const auto group = kanji_group_to_number(chars.substr(cursor, at - cursor));
      if (!group) return false;
      total += *group * weight;
    }
    cursor = at + 1;
    return true;
  };
  if (!multiply(U'兆', 1000000000000ULL) || !multiply(U'億', 100000000ULL) || !multiply(U'万', 10000ULL)) {
    return std::nullopt;
  }
  if (cursor < chars.size()) {
    const auto group = kanji_group_to_number(chars.substr(cursor));
    if (!group) return std::nullopt;
    total += *group;
  }
  return total;
}

std::optional<std::uint64_t> kanji_to_number(std::string_view text) {
  const ideographic::DecodedText decoded = ideographic::decode(text);
  return kanji_to_number(std::u32string_view(decoded.chars));
}

std::string replace_kanji_numbers(std::string_view text) {
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < d.size()) {
    if (!is_kanji_numeral(d.chars[i])) {
      out += d.slice(i, i + 1);
      ++i;
      continue;
    }
    const std::size_t end = d.run_forward(i, is_kanji_numeral);
    const auto value = kanji_to_number(d.span(i, end));
    if (value) {
      // The cast keeps the value: the largest readable number is 9,999,999,999,999,999, well
      // inside the signed range.
      out += format_with_commas(static_cast<std::int64_t>(*value));
    } else {
      // 二〇二四 lands here: without units, a group may hold only one digit.
      out += d.slice(i, end);
    }
    i = end;
  }
  return out;
}

}  // namespace oskeline::itn::ja::cardinal
