// Chinese spoken decimal numbers rewritten in written form inside a text.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace oskeline::itn::zh::decimal {

// The text with every one of its spoken decimal numbers rewritten in written
// form.
std::string process(std::string_view text);

// The decimal the text begins with (a Chinese number, 点 or 點, Chinese
// digits), its integer part grouped, and the bytes it takes; or nothing.
std::optional<std::pair<std::string, std::size_t>> read_zh_decimal(std::string_view text);

// One ASCII digit per Chinese digit; only ever given Chinese digits.
std::string chinese_digits_to_ascii(std::u32string_view digits);

// Appends the digit of each Chinese digit character (〇 零 一 壹 二 两 兩 贰 貳
// 三 叁 參 四 肆 五 伍 六 陆 陸 七 柒 八 捌 九 玖) of a run that follows the
// decimal point; a character outside them adds nothing.
void fraction_digits(std::u32string_view characters, std::string& output);

}  // namespace oskeline::itn::zh::decimal
