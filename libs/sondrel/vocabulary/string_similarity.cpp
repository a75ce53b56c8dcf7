/*
 * Scores how alike two strings are regardless of case, and reduces text to a plain form for
 * comparison.
 */
#include "libs/sondrel/vocabulary/string_similarity.h"

#include <algorithm>

#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "core/text/unicode_forms.h"
#include "core/text/utf16_text.h"
#include "libs/sondrel/runtime/string_utils.h"

namespace sondrel {

// One minus the edit distance over the longer length: "kitten" and "sitting" differ by 3 edits
// over 7, giving about 0.57.
float normalizedSimilarity(std::string_view a, std::string_view b) {
  const std::string lowerA = korvello::text::lowercasedUtf8(a);
  const std::string lowerB = korvello::text::lowercasedUtf8(b);
  const std::size_t longer = std::max(korvello::text::graphemeCount(lowerA), korvello::text::graphemeCount(lowerB));
  // Two empty strings count as equal, and the division below never sees zero.
  if (longer == 0) return 1.0f;
  const std::size_t distance = StringUtils::levenshteinDistance(lowerA, lowerB);
  return 1.0f - static_cast<float>(distance) / static_cast<float>(longer);
}

std::string normalizedForMatching(std::string_view text) {
  const std::u32string scalars = korvello::text::toUtf32(korvello::text::lowercasedUtf8(text));
  std::u32string kept;
  // Starts true so that leading separators add no space.
  bool afterSeparator = true;
  for (const char32_t c : scalars) {
    const std::string_view category = korvello::text::generalCategory(c);
    const bool keep = c == U'\'' || c == U'-' ||
                      (!category.empty() && (category[0] == 'L' || category[0] == 'M' || category[0] == 'N'));
    if (keep) {
      kept.push_back(c);
      afterSeparator = false;
    } else if (c == U' ' || c == U'\t' || c == U'\n') {
      if (!afterSeparator) kept.push_back(U' ');
      afterSeparator = true;
    }
  }
  // Removes the one space a trailing separator can leave.
  return std::string(korvello::trimmingWhitespaceAndNewlines(korvello::text::fromUtf32(kept)));
}

}  // namespace sondrel
