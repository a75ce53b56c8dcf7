/*
 * Rewrites the numbers before 時, then those before 分 in that result, so 三分の一 keeps its 三.
 */
#include "libs/oskeline/src/itn/ja/time.h"

#include "libs/oskeline/src/itn/ja/marker_numbers.h"

namespace oskeline::itn::ja::time {

namespace {

// A marker that ends the text has nothing behind it and is rewritten.
bool jaFractionMarker(const ideographic::DecodedText& d, std::size_t at, std::size_t size) {
  return at + size < d.size() && d.chars[at + size] == U'の';
}

}  // namespace

std::string process(std::string_view text) {
  const std::string hours = marker_numbers::rewrite_before(text, U"時", nullptr);
  return marker_numbers::rewrite_before(hours, U"分", jaFractionMarker);
}

}  // namespace oskeline::itn::ja::time
