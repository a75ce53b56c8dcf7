/*
 * Looks for each 分の, reads the denominator before it and the numerator behind it, then looks
 * further left for a whole part and a minus. The spoken order is turned round in the output:
 * 二と三分の一 becomes 2 1/3. `rest` marks the end of the text already written, and no leftward look
 * crosses it, so nothing is used twice.
 */
#include "libs/oskeline/src/itn/ja/fraction.h"

#include "libs/oskeline/src/itn/ja/cardinal.h"

#include <string>

namespace oskeline::itn::ja::fraction {

namespace {

constexpr std::u32string_view kJaFractionMarker = U"分の";
constexpr std::u32string_view kJaMinus = U"マイナス";

struct JaWholePart {
  std::size_t start;  // where the whole part's run begins
  std::uint64_t value;
};

// A whole part, read run, ending right before the connector that ends at `end`.
std::optional<JaWholePart> jaWholeBefore(const ideographic::DecodedText& d, std::size_t floor, std::size_t end,
                                         char32_t connector) {
  // The bound comes first, so `end - 1` never reaches below `floor` or wraps at 0.
  if (end <= floor || d.chars[end - 1] != connector) return std::nullopt;
  const std::size_t runStart = d.run_back(end - 1, floor, cardinal::is_kanji_numeral);
  // A connector without numerals before it is ordinary text and stays as it is.
  if (runStart == end - 1) return std::nullopt;
  const auto value = cardinal::kanji_to_number(d.span(runStart, end - 1));
  if (!value) return std::nullopt;
  return JaWholePart{runStart, *value};
}

}  // namespace

std::string process(std::string_view text) {
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  std::size_t rest = 0;
  while (true) {
    const std::size_t marker = d.find(kJaFractionMarker, rest);
    if (marker == d.size()) break;
    const std::size_t tail = marker + kJaFractionMarker.size();
    const std::size_t denominatorStart = d.run_back(marker, rest, cardinal::is_kanji_numeral);
    const std::size_t numeratorEnd = d.run_forward(tail, cardinal::is_kanji_numeral);
    const auto denominator = denominatorStart < marker ? cardinal::kanji_to_number(d.span(denominatorStart, marker))
                                                       : std::nullopt;
    const auto numerator = numeratorEnd > tail ? cardinal::kanji_to_number(d.span(tail, numeratorEnd)) : std::nullopt;
    // This tests for a missing reading, not for zero: 三分の〇 still becomes 0/3. In 三分のこと五分の二 the
    // first marker has no numerator and is copied, and the second gives 2/5.
    if (!denominator || !numerator) {
      out += d.slice(rest, tail);
      rest = tail;
      continue;
    }
    std::size_t leadEnd = denominatorStart;
    // Either connector, と or 荷, may join the whole part to the fraction.
    auto whole = jaWholeBefore(d, rest, leadEnd, U'と');
    if (!whole) whole = jaWholeBefore(d, rest, leadEnd, U'荷');
    if (whole) leadEnd = whole->start;
    bool negative = false;
    // Comparing against `rest` plus the word's length keeps the subtraction from wrapping near the
    // start of the text.
    if (leadEnd >= rest + kJaMinus.size() && d.has_at(leadEnd - kJaMinus.size(), kJaMinus)) {
      leadEnd -= kJaMinus.size();
      negative = true;
    }
    out += d.slice(rest, leadEnd);
    if (negative) out += '-';
    if (whole) out += std::to_string(whole->value) + ' ';
    out += std::to_string(*numerator) + '/' + std::to_string(*denominator);
    rest = numeratorEnd;
  }
  out += d.slice(rest, d.size());
  return out;
}

}  // namespace oskeline::itn::ja::fraction
