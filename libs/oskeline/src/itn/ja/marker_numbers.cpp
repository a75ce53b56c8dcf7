/*
 * Copies a text and writes the kanji numerals directly before a marker as digits, moving `rest`
 * past whatever is already written. A run that does not read as a number is copied as spoken.
 */
#include "libs/oskeline/src/itn/ja/marker_numbers.h"

#include "libs/oskeline/src/itn/ja/cardinal.h"

namespace oskeline::itn::ja::marker_numbers {

std::string rewrite_before(std::string_view text, std::u32string_view marker, SkipMarker skip) {
  const ideographic::DecodedText d = ideographic::decode(text);
  std::string out;
  std::size_t rest = 0;
  while (true) {
    const std::size_t at = d.find(marker, rest);
    if (at == d.size()) break;
    const std::size_t behind = at + marker.size();
    // A passed-over marker is copied together with the text before it, so its number stays in
    // kanji.
    if (skip != nullptr && skip(d, at, marker.size())) {
      out += d.slice(rest, behind);
      rest = behind;
      continue;
    }
    const std::size_t runStart = d.run_back(at, rest, cardinal::is_kanji_numeral);
    out += d.slice(rest, runStart);
    if (runStart < at) {
      const auto value = cardinal::kanji_to_number(d.span(runStart, at));
      if (value) {
        out += std::to_string(*value);
      } else {
        out += d.slice(runStart, at);
      }
    }
    out += d.slice(at, behind);
    rest = behind;
  }
  out += d.slice(rest, d.size());
  return out;
}

}  // namespace oskeline::itn::ja::marker_numbers
