/*
 * Finds decimals such as 三点一四 in a text and writes them as 3.14. `process` tries `read_zh_decimal`
 * at each numeral or minus it reaches, and the reader answers with the written number and its
 * length in bytes, which is then turned back into a character position. The digit table behind
 * `fraction_digits` also serves the year and money rules.
 */
#include "libs/oskeline/src/itn/zh/decimal.h"

#include "libs/oskeline/src/itn/zh/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <array>
#include <utility>

namespace oskeline::itn::zh::decimal {

namespace {

// Everyday and financial forms, simplified and traditional, share one digit. Characters of
// magnitude such as 十 have no entry and so write nothing.
constexpr std::array<std::pair<char32_t, char>, 25> kChineseFractionDigits = {{
    {U'〇', '0'}, {U'零', '0'}, {U'一', '1'}, {U'壹', '1'}, {U'二', '2'}, {U'两', '2'}, {U'兩', '2'},
    {U'贰', '2'}, {U'貳', '2'}, {U'三', '3'}, {U'叁', '3'}, {U'參', '3'}, {U'四', '4'}, {U'肆', '4'},
    {U'五', '5'}, {U'伍', '5'}, {U'六', '6'}, {U'陆', '6'}, {U'陸', '6'}, {U'七', '7'}, {U'柒', '7'},
    {U'八', '8'}, {U'捌', '8'}, {U'九', '9'}, {U'玖', '9'},
}};

}  // namespace

void fraction_digits(std::u32string_view characters, std::string& output) {
  for (const char32_t c : characters) {
    for (const auto& [character, digit] : kChineseFractionDigits) {
      if (character == c) {
        output += digit;
        break;
      }
    }
  }
}

std::string chinese_digits_to_ascii(std::u32string_view digits) {
  std::string out;
  fraction_digits(digits, out);
  return out;
}

namespace {

bool isChinesePoint(char32_t c) { return c == U'点' || c == U'點'; }
bool isChineseMinus(char32_t c) { return c == U'负' || c == U'負'; }

}  // namespace

// For 三点一四 the integer run is 三, the digits are 一四, and the result is "3.14" with 12 bytes taken,
// three for each character. The integer part is read as a number, while the digits behind the
// point are copied one by one, so their zeros are kept.
std::optional<std::pair<std::string, std::size_t>> read_zh_decimal(std::string_view text) {
  // The first point must close a run of numerals from the start; anything
  // else before it, or a run longer than any number, reads as nothing.
  std::u32string integer;
  std::size_t position = 0;
  while (true) {
    if (position >= text.size()) return std::nullopt;
    const text_routines::CodePoint c = text_routines::decode_at(text, position);
    position += c.size;
    if (isChinesePoint(c.value)) break;
    // The length limit bounds the work of one try, which matters because `process` may start a new
    // try at each numeral of a long run.
    if (!cardinal::is_chinese_numeral(c.value) || integer.size() >= cardinal::LONGEST_READABLE_RUN) return std::nullopt;
    integer.push_back(c.value);
  }
  if (integer.empty()) return std::nullopt;
  const auto value = cardinal::zh_to_number(std::u32string_view(integer));
  if (!value) return std::nullopt;
  std::u32string digits;
  while (position < text.size()) {
    const text_routines::CodePoint c = text_routines::decode_at(text, position);
    if (!cardinal::is_chinese_digit(c.value)) break;
    digits.push_back(c.value);
    position += c.size;
  }
  // A point with no digit behind it, as in 三点, is not a decimal.
  if (digits.empty()) return std::nullopt;
  return std::pair{cardinal::format_with_commas(*value) + '.' + chinese_digits_to_ascii(digits), position};
}

std::string process(std::string_view text) {
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  std::size_t rest = 0;
  std::size_t i = 0;
  while (i < d.size()) {
    const bool numeral = cardinal::is_chinese_numeral(d.chars[i]);
    if (numeral || isChineseMinus(d.chars[i])) {
      // A minus counts only when a decimal follows it directly: 负三点一四 becomes -3.14, otherwise the
      // 负 stays as text. When the minus is the last character, `from` equals `d.size()`, so
      // `offsets` must have an entry for the end.
      const std::size_t from = numeral ? i : i + 1;
      if (const auto read = read_zh_decimal(text.substr(d.offsets[from]))) {
        out += d.slice(rest, i);
        if (!numeral) out += '-';
        out += read->first;
        const std::size_t endByte = d.offsets[from] + read->second;
        // Moves from bytes back to characters: for 三点一四 at the start of the text `endByte` is 12
        // and `i` stops at 4.
        i = from;
        while (d.offsets[i] < endByte) ++i;
        rest = i;
        continue;
      }
    }
    ++i;
  }
  out += d.slice(rest, d.size());
  return out;
}

}  // namespace oskeline::itn::zh::decimal
