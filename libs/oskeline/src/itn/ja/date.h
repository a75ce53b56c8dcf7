// Japanese spoken dates (二千二十四年三月五日, 十九世紀, 三から五日, 月曜日)
// written with digits and short weekday forms inside a text. Pure; any
// thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <array>
#include <string_view>
#include <utility>

namespace oskeline::itn::ja::date {

// Monday to Sunday, replaced in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> WEEKDAYS = {{
    {"月曜日", "(月)"},
    {"火曜日", "(火)"},
    {"水曜日", "(水)"},
    {"木曜日", "(木)"},
    {"金曜日", "(金)"},
    {"土曜日", "(土)"},
    {"日曜日", "(日)"},
}};

// The text with its dates written in digits.
std::string process(std::string_view text);

// The text with the run of kanji numerals right before every `marker`
// written in digits (an unreadable run stays).
std::string replace_number_before_marker(std::string_view text, std::u32string_view marker);

}  // namespace oskeline::itn::ja::date
