/*
 * Rewrites weekdays, then ranges, then the numbers before 世紀, 年代, 年, 月 and 日, each step working on
 * the text the one before it left. Numbers are written without commas in ranges, so they read like
 * the parts of a date.
 */
#include "libs/oskeline/src/itn/ja/date.h"
#include "libs/oskeline/src/text_routines.h"

#include "libs/oskeline/src/itn/ja/cardinal.h"
#include "libs/oskeline/src/itn/ja/marker_numbers.h"

namespace oskeline::itn::ja::date {

namespace {

// A range needs a number on each side of から and a unit behind the second.
std::string jaRanges(std::string_view text) {
  constexpr std::u32string_view kFrom = U"から";
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  std::size_t rest = 0;
  while (true) {
    const std::size_t at = d.find(kFrom, rest);
    if (at == d.size()) break;
    const std::size_t tail = at + kFrom.size();
    // The run may not reach back before `rest`, since those characters are already in the output.
    const std::size_t startRun = d.run_back(at, rest, cardinal::is_kanji_numeral);
    const std::size_t endRun = d.run_forward(tail, cardinal::is_kanji_numeral);
    const bool unit = endRun < d.size() && (d.chars[endRun] == U'日' || d.chars[endRun] == U'月' ||
                                            d.has_at(endRun, U"年代"));
    if (startRun < at && endRun > tail && unit) {
      const auto first = cardinal::kanji_to_number(d.span(startRun, at));
      const auto last = cardinal::kanji_to_number(d.span(tail, endRun));
      if (first && last) {
        out += d.slice(rest, startRun);
        out += std::to_string(*first) + "〜" + std::to_string(*last);
        // The unit stays unread, to be copied with the text that follows.
        rest = endRun;
        continue;
      }
    }
    // Copying only through から leaves the second number free to open a range of its own: 三から五から七日
    // becomes 三から5〜7日.
    out += d.slice(rest, tail);
    rest = tail;
  }
  out += d.slice(rest, d.size());
  return out;
}

bool jaYearOfDecade(const ideographic::DecodedText& d, std::size_t at, std::size_t size) {
  // True when 代 follows the marker, as it does when 年 is part of 年代.
  return at + size < d.size() && d.chars[at + size] == U'代';
}

bool jaDayOfWeekday(const ideographic::DecodedText& d, std::size_t at, std::size_t) {
  // True when an opening bracket, ASCII or full-width, stands right before 日, as in the short
  // weekday form (日).
  return at > 0 && (d.chars[at - 1] == U'(' || d.chars[at - 1] == U'（');
}

}  // namespace

std::string replace_number_before_marker(std::string_view text, std::u32string_view marker) {
  return marker_numbers::rewrite_before(text, marker, nullptr);
}

std::string process(std::string_view text) {
  std::string out(text);
  for (const auto& [name, short_form] : WEEKDAYS) out = text_routines::replace_all(out, name, short_form);
  // Ranges must come before the month and day steps: once 五日 is 5日, 三から五日 no longer has kanji
  // numerals on both sides of から.
  out = jaRanges(out);
  out = replace_number_before_marker(out, U"世紀");
  out = replace_number_before_marker(out, U"年代");
  out = marker_numbers::rewrite_before(out, U"年", jaYearOfDecade);
  out = replace_number_before_marker(out, U"月");
  return marker_numbers::rewrite_before(out, U"日", jaDayOfWeekday);
}

}  // namespace oskeline::itn::ja::date
