#include "libs/oskeline/src/written_gates.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline {

WrittenGates written_gates_of(std::string_view text) {
  WrittenGates gates;
  if (!text.empty()) {
    // A Han or kana character starts no number either, except the ordinal
    // mark "第".
    const char32_t first = text_routines::decode_at(text, 0).value;
    gates.letter_first = (first >= U'a' && first <= U'z') || (first >= U'A' && first <= U'Z') ||
                         (first >= 0x3040 && first <= 0x30FF) ||
                         (first >= 0x4E00 && first <= 0x9FFF && first != 0x7B2C);
    const auto digitAt = [text](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    gates.version_lead = ((first == U'v' || first == U'V') && digitAt(1)) ||
                         (text.starts_with("Version ") && digitAt(8));
  }
  // Bytes of a multi-byte character are never ASCII.
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      gates.digit = true;
      return gates;
    }
  }
  return gates;
}

}  // namespace oskeline
