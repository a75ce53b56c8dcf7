/*
 * Lowers text one character at a time and records, for each byte produced, the typed range it came
 * from. The two lookups then turn a range found in the lowered copy into one in the typed text,
 * widened to whole characters.
 */
#include "libs/oskeline/src/lowered_text.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline {

std::size_t LoweredText::typed_begin_of(std::size_t position) const {
  return position < typed_start.size() ? typed_start[position] : typed_size;
}

std::size_t LoweredText::typed_end_of(std::size_t position) const {
  if (position == 0) return 0;
  return position <= typed_end.size() ? typed_end[position - 1] : typed_size;
}

LoweredText lower_keeping_offsets(std::string_view typed) {
  LoweredText out;
  out.typed_size = typed.size();
  out.lowered.reserve(typed.size());
  out.typed_start.reserve(typed.size());
  out.typed_end.reserve(typed.size());
  for (std::size_t position = 0; position < typed.size();) {
    const text_routines::CodePoint c = text_routines::decode_at(typed, position);
    const std::size_t before = out.lowered.size();
    const char byte = typed[position];
    if (byte >= 'A' && byte <= 'Z') {
      out.lowered += static_cast<char>(byte - 'A' + 'a');
    } else if (static_cast<unsigned char>(byte) < 0x80) {
      out.lowered += byte;
    } else {
      out.lowered += text_routines::unicode_lower(typed.substr(position, c.size));
    }
    // Each byte gets the range of its whole character: "İ" at the start gives three lowered bytes,
    // each with start 0 and end 2. Both vectors thus stay as long as `lowered`.
    for (std::size_t i = before; i < out.lowered.size(); ++i) {
      out.typed_start.push_back(position);
      out.typed_end.push_back(position + c.size);
    }
    position += c.size;
  }
  return out;
}

}  // namespace oskeline
