#include "libs/oskeline/src/tn/number_grouping.h"

#include "libs/oskeline/src/text_routines.h"

#include <cstddef>
#include <optional>

namespace oskeline::tn::number_grouping {

bool groups_thousands(std::string_view text, std::u32string_view separators) {
  std::optional<char32_t> separator;
  std::size_t groups = 0;
  std::size_t digitsInGroup = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const text_routines::CodePoint c = text_routines::decode_at(text, position);
    position += c.size;
    if (c.value >= U'0' && c.value <= U'9') {
      ++digitsInGroup;
      continue;
    }
    if (separators.find(c.value) == std::u32string_view::npos) return false;
    if (separator && *separator != c.value) return false;
    separator = c.value;
    // The group before this separator: the first has one to three digits,
    // every later one exactly three.
    if (groups == 0 ? (digitsInGroup == 0 || digitsInGroup > 3) : digitsInGroup != 3) return false;
    ++groups;
    digitsInGroup = 0;
  }
  if (groups == 0) return digitsInGroup > 0;
  return digitsInGroup == 3;
}

}  // namespace oskeline::tn::number_grouping
