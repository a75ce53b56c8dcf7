// Japanese numbers in kanji numerals and their digits: the number reader the
// other Japanese rules share, the writer of grouped digits, and the last
// step of the Japanese chain. Pure; any thread.
#pragma once

#include "libs/oskeline/src/itn/ideographic_text.h"
#include "libs/oskeline/src/rule.h"

#include <array>
#include <cstdint>
#include <optional>

namespace oskeline::itn::ja::cardinal {

struct KanjiNumeral {
  char32_t character;
  std::uint64_t value;
  bool is_digit;  // else a unit inside a group or a group multiplier
};

// The 17 kanji numeral characters; the first eleven are the digits.
inline constexpr std::array<KanjiNumeral, 17> KANJI_NUMERALS = {{
    {U'〇', 0, true},   {U'零', 0, true},     {U'一', 1, true},           {U'二', 2, true},
    {U'三', 3, true},   {U'四', 4, true},     {U'五', 5, true},           {U'六', 6, true},
    {U'七', 7, true},   {U'八', 8, true},     {U'九', 9, true},           {U'十', 10, false},
    {U'百', 100, false}, {U'千', 1000, false}, {U'万', 10000, false},     {U'億', 100000000, false},
    {U'兆', 1000000000000, false},
}};

// 九千九百九十九 before each of 兆, 億 and 万 and once more: no readable
// number is longer, so a longer run is refused before it is read.
inline constexpr std::size_t LONGEST_READABLE_RUN = 31;

bool is_kanji_numeral(char32_t c);
// The value of a kanji digit, or nothing.
std::optional<unsigned> kanji_digit_value(char32_t c);

// One group below ten thousand, [digit]千 [digit]百 [digit]十 [digit], each
// part optional; nothing for any other list.
std::optional<std::uint64_t> kanji_group_to_number(std::u32string_view characters);
// The whole text as one number: groups times 兆, 億 and 万 in this order,
// then a last group; nothing when the text holds anything else.
std::optional<std::uint64_t> kanji_to_number(std::string_view text);
std::optional<std::uint64_t> kanji_to_number(std::u32string_view characters);

using ideographic::format_with_commas;

// The text with every readable run of kanji numerals written as grouped
// digits; an unreadable run stays as it is.
std::string replace_kanji_numbers(std::string_view text);

}  // namespace oskeline::itn::ja::cardinal
