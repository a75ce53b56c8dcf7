/*
 * Turns a text into parallel lists of characters and byte offsets, searches it by character, and
 * writes integers in groups of three digits. A decoded text only views the bytes it was given, so
 * the caller must keep them alive while slices are taken.
 */
#include "libs/oskeline/src/itn/ideographic_text.h"

#include "libs/oskeline/src/text_routines.h"

#include <algorithm>

namespace oskeline::itn::ideographic {

std::size_t DecodedText::find(std::u32string_view needle, std::size_t from) const {
  if (from >= chars.size()) return chars.size();
  const std::size_t at = std::u32string_view(chars).find(needle, from);
  return at == std::u32string_view::npos ? chars.size() : at;
}

DecodedText decode(std::string_view text) {
  DecodedText decoded;
  decoded.bytes = text;
  decoded.chars.reserve(text.size());
  decoded.offsets.reserve(text.size() + 1);
  std::size_t position = 0;
  while (position < text.size()) {
    const text_routines::CodePoint c = text_routines::decode_at(text, position);
    decoded.chars.push_back(c.value);
    decoded.offsets.push_back(position);
    position += std::max<std::size_t>(c.size, 1);
  }
  // The closing offset lets `slice` end at the last character without a special case, and gives an
  // empty text one entry.
  decoded.offsets.push_back(text.size());
  return decoded;
}

std::string format_with_commas(std::int64_t value) {
  if (value == 0) return "0";
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::vector<unsigned> groups;
  while (true) {
    const bool more = magnitude >= 1000;
    groups.push_back(static_cast<unsigned>(magnitude % 1000));
    magnitude /= 1000;
    if (!more) break;
  }
  std::string out = value < 0 ? "-" : "";
  out += std::to_string(groups.back());
  for (std::size_t i = groups.size() - 1; i-- > 0;) {
    const std::string group = std::to_string(groups[i]);
    out += ',';
    // Lower groups need their zeros back: 1005 splits into 5 and 1, and without the padding would
    // come out as "1,5".
    out.append(3 - group.size(), '0');
    out += group;
  }
  return out;
}

}  // namespace oskeline::itn::ideographic
