/*
 * Turns spoken fractions around 分之 into digits with a slash. Chinese names the denominator first,
 * so the number before the marker goes behind the slash: 三分之二 becomes 2/3. A whole number joined
 * by 又 is kept in front, so 一又三分之二 becomes 1又2/3.
 */
#include "libs/oskeline/src/itn/zh/fraction.h"

#include "libs/oskeline/src/itn/zh/cardinal.h"

namespace oskeline::itn::zh::fraction {

std::string process(std::string_view text) {
  constexpr std::u32string_view kZhFractionMarker = U"分之";
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  std::size_t rest = 0;
  while (true) {
    const std::size_t marker = d.find(kZhFractionMarker, rest);
    if (marker == d.size()) break;
    const std::size_t tail = marker + kZhFractionMarker.size();
    // Stopping at `rest` keeps a numerator from serving again as the next denominator: 三分之二分之一
    // becomes 2/3分之一.
    const std::size_t denominatorStart = d.run_back(marker, rest, cardinal::is_chinese_numeral);
    const std::size_t numeratorEnd = d.run_forward(tail, cardinal::is_chinese_numeral);
    const auto denominator =
        denominatorStart < marker ? cardinal::zh_to_number(d.span(denominatorStart, marker)) : std::nullopt;
    const auto numerator = numeratorEnd > tail ? cardinal::zh_to_number(d.span(tail, numeratorEnd)) : std::nullopt;
    // Both sides must be readable. If not, the text through the marker is copied, and the numerals
    // behind it stay available as the denominator of a later marker.
    if (!denominator || !numerator) {
      out += d.slice(rest, tail);
      rest = tail;
      continue;
    }
    const std::string simple = std::to_string(*numerator) + '/' + std::to_string(*denominator);
    std::size_t leadEnd = denominatorStart;
    bool mixed = false;
    // The check against `rest` comes first, since it also keeps the index from falling below zero.
    // If no readable number stands before 又, the 又 is copied as ordinary text.
    if (leadEnd > rest && d.chars[leadEnd - 1] == U'又') {
      const std::size_t wholeStart = d.run_back(leadEnd - 1, rest, cardinal::is_chinese_numeral);
      if (wholeStart < leadEnd - 1) {
        if (const auto whole = cardinal::zh_to_number(d.span(wholeStart, leadEnd - 1))) {
          out += d.slice(rest, wholeStart);
          out += std::to_string(*whole) + "又" + simple;
          mixed = true;
        }
      }
    }
    if (!mixed) {
      out += d.slice(rest, leadEnd);
      out += simple;
    }
    rest = numeratorEnd;
  }
  out += d.slice(rest, d.size());
  return out;
}

}  // namespace oskeline::itn::zh::fraction
