/*
 * Splits UTF-8 text into characters and classifies each by its first scalar, so combining marks do
 * not change the class. The classifiers share `firstScalar`, while trimming walks scalars directly
 * and returns a view. Views stay usable only as long as the caller's text does.
 */
#include "libs/sondrel/tts/frontend/tts_text.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "core/text/text.h"
#include "core/text/unicode_properties.h"

namespace sondrel::tts_text {

std::vector<std::string_view> characters(std::string_view utf8) {
  std::vector<std::string_view> result;
  const std::vector<std::size_t> bounds = korvello::text::graphemeBoundaries(utf8);
  std::size_t previous = 0;
  for (std::size_t bound : bounds) {
    // Skips a boundary at 0 or a repeated one, so no empty character is emitted.
    if (bound <= previous) continue;
    result.push_back(utf8.substr(previous, bound - previous));
    previous = bound;
  }
  // Covers bytes after the last reported boundary, so the views together span the whole text.
  if (previous < utf8.size()) result.push_back(utf8.substr(previous));
  return result;
}

char32_t firstScalar(std::string_view character) {
  // A UTF-8 scalar takes at most four bytes, so this prefix is enough. It may cut a later scalar
  // in half, but only the first one is read.
  const std::u32string scalars = korvello::text::toUtf32(character.substr(0, std::min<std::size_t>(4, character.size())));
  return scalars.empty() ? U'\uFFFD' : scalars.front();
}

bool isLetterOrNumberCharacter(std::string_view character) {
  return korvello::text::isLetterOrNumber(firstScalar(character));
}
bool hasNumericValueCharacter(std::string_view character) {
  return korvello::text::hasNumericValue(firstScalar(character));
}
bool isWhitespaceCharacter(std::string_view character) {
  return korvello::text::isWhitespaceOrNewline(firstScalar(character));
}
bool isSpaceOrTabCharacter(std::string_view character) {
  return korvello::text::isHorizontalWhitespace(firstScalar(character));
}

std::string_view trimmingSpacesAndTabs(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // The ICU macro sets `c` negative for an ill-formed sequence, which ends the trimming and
    // keeps those bytes.
    if (c < 0 || !korvello::text::isHorizontalWhitespace(static_cast<char32_t>(c))) break;
    begin = next;
  }
  int32_t end = length;
  // `begin` is the lower bound, so text made only of blanks gives an empty view instead of
  // crossing ends.
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !korvello::text::isHorizontalWhitespace(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string validUtf8(std::string_view bytes) {
  return korvello::text::isValidUtf8(bytes) ? std::string(bytes) : korvello::text::replacingInvalidUtf8(bytes);
}

std::string textKey(std::string_view utf8) { return korvello::text::normalizedNFC(utf8); }

}  // namespace sondrel::tts_text
