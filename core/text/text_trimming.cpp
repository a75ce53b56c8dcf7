/*
 * Narrows a begin and an end offset over the text, one code point at a time, and returns the view
 * between them.
 */
#include "core/text/text_trimming.h"

#include <unicode/utf8.h>

#include "core/text/text.h"

namespace korvello {

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // Ill-formed bytes decode to a negative value and must be kept, so they stop the loop.
    if (c < 0 || !text::isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    // Reading back stops at begin, so blank text ends with both offsets equal.
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !text::isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace korvello
