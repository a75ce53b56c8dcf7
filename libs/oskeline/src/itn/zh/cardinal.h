// Chinese numbers in everyday and financial numerals, simplified and
// traditional, and their digits: the number reader the other Chinese rules
// share, the three writers of a numeral text, the writer of grouped digits,
// and the last step of the Chinese chain. Pure; any thread.
#pragma once

#include "libs/oskeline/src/itn/ideographic_text.h"
#include "libs/oskeline/src/rule.h"

#include <array>
#include <cstdint>
#include <optional>

namespace oskeline::itn::zh::cardinal {

enum class NumeralRole { digit, unit, multiplier };

struct ChineseNumeral {
  char32_t character;
  std::int64_t value;
  NumeralRole role;
};

// The 35 Chinese numeral characters; the first 25 are the digits. 兆 is none.
inline constexpr std::array<ChineseNumeral, 35> CHINESE_NUMERALS = {{
    {U'〇', 0, NumeralRole::digit},         {U'零', 0, NumeralRole::digit},
    {U'一', 1, NumeralRole::digit},         {U'壹', 1, NumeralRole::digit},
    {U'二', 2, NumeralRole::digit},         {U'两', 2, NumeralRole::digit},
    {U'兩', 2, NumeralRole::digit},         {U'贰', 2, NumeralRole::digit},
    {U'貳', 2, NumeralRole::digit},         {U'三', 3, NumeralRole::digit},
    {U'叁', 3, NumeralRole::digit},         {U'參', 3, NumeralRole::digit},
    {U'四', 4, NumeralRole::digit},         {U'肆', 4, NumeralRole::digit},
    {U'五', 5, NumeralRole::digit},         {U'伍', 5, NumeralRole::digit},
    {U'六', 6, NumeralRole::digit},         {U'陆', 6, NumeralRole::digit},
    {U'陸', 6, NumeralRole::digit},         {U'七', 7, NumeralRole::digit},
    {U'柒', 7, NumeralRole::digit},         {U'八', 8, NumeralRole::digit},
    {U'捌', 8, NumeralRole::digit},         {U'九', 9, NumeralRole::digit},
    {U'玖', 9, NumeralRole::digit},         {U'十', 10, NumeralRole::unit},
    {U'拾', 10, NumeralRole::unit},         {U'百', 100, NumeralRole::unit},
    {U'佰', 100, NumeralRole::unit},        {U'千', 1000, NumeralRole::unit},
    {U'仟', 1000, NumeralRole::unit},       {U'万', 10000, NumeralRole::multiplier},
    {U'萬', 10000, NumeralRole::multiplier}, {U'亿', 100000000, NumeralRole::multiplier},
    {U'億', 100000000, NumeralRole::multiplier},
}};

// Four groups of at most ten characters (零九千零九百零九十九) with their
// multipliers and the 零 behind them stay below this length: a longer run
// is no number and is refused before it is read.
inline constexpr std::size_t LONGEST_READABLE_RUN = 48;

bool is_chinese_numeral(char32_t c);
bool is_chinese_digit(char32_t c);

// One group below ten thousand (一千零五, 两百, 壹佰贰拾叁, 零五); nothing for
// any other list.
std::optional<std::int64_t> zh_group_to_number(std::u32string_view characters);
// The whole text as one number (三万亿 is 3,000,000,000,000); nothing when it
// holds anything else or only multipliers.
std::optional<std::int64_t> zh_to_number(std::string_view text);
std::optional<std::int64_t> zh_to_number(std::u32string_view characters);

using ideographic::format_with_commas;

// Grouped digits, or the value before a final 万 or 亿 with that character
// kept (三万 is "3万"); nothing when the text does not read.
std::optional<std::string> format_zh_cardinal(std::string_view text);
std::optional<std::string> format_zh_cardinal(std::u32string_view characters);
// Plain digits, a final 万 or 亿 kept ("万" is "1万").
std::optional<std::string> format_zh_ordinal(std::string_view text);
// The value in plain digits.
std::optional<std::string> format_zh_money(std::string_view text);

// The text with every readable run of Chinese numerals written by
// `format_zh_cardinal`; an unreadable run stays as it is.
std::string replace_zh_numbers(std::string_view text);

}  // namespace oskeline::itn::zh::cardinal
