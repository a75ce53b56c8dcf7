/*
 * Decides whether the separators in a written number stand only where digit grouping puts them.
 * The two grouping checks walk the UTF-8 text one code point at a time and refuse at the first
 * character that is neither a digit nor the separator already in use. marks_thousands builds on
 * both to tell a grouped integer from a decimal.
 */
#include "libs/oskeline/src/tn/number_grouping.h"

#include "libs/oskeline/src/text_routines.h"

#include <cstddef>
#include <optional>
#include <vector>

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
  // The last group has no separator after it, so the loop has not checked it: "12,34" fails here
  // with two digits.
  return digitsInGroup == 3;
}

bool groups_indian(std::string_view text, std::u32string_view separators) {
  std::optional<char32_t> separator;
  std::vector<std::size_t> groups{0};
  std::size_t position = 0;
  while (position < text.size()) {
    const text_routines::CodePoint c = text_routines::decode_at(text, position);
    position += c.size;
    if (c.value >= U'0' && c.value <= U'9') {
      ++groups.back();
      continue;
    }
    if (separators.find(c.value) == std::u32string_view::npos) return false;
    if (separator && *separator != c.value) return false;
    separator = c.value;
    groups.push_back(0);
  }
  // A single group means no separator was met. Empty text leaves its count at 0 and is refused.
  if (groups.size() == 1) return groups.front() > 0;
  if (groups.front() == 0 || groups.front() > 2 || groups.back() != 3) return false;
  for (std::size_t g = 1; g + 1 < groups.size(); ++g) {
    if (groups[g] != 2) return false;
  }
  return true;
}

bool marks_thousands(std::string_view text, char mark, char other, bool indian) {
  if (text.find(mark) == std::string_view::npos || text.find(other) != std::string_view::npos) return false;
  // The mark was found above, so the text is not empty and front() is valid.
  if (text.front() == '0') return false;
  const char32_t separator[] = {static_cast<char32_t>(mark), U'\0'};
  const std::u32string_view separators(separator, 1);
  return groups_thousands(text, separators) || (indian && groups_indian(text, separators));
}

}  // namespace oskeline::tn::number_grouping
