#include "libs/oskeline/src/itn/zh/decimal.h"

#include <array>
#include <utility>

namespace oskeline::itn::zh::decimal {

namespace {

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

}  // namespace oskeline::itn::zh::decimal
