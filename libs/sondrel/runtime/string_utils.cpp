/*
 * Passes text distance on to the core library's grapheme routine; lists use the header's template.
 */
#include "libs/sondrel/runtime/string_utils.h"

#include "core/text/grapheme_distance.h"

namespace sondrel::StringUtils {

std::size_t levenshteinDistance(std::string_view a, std::string_view b) {
  return korvello::text::graphemeEditDistance(a, b);
}

}  // namespace sondrel::StringUtils
