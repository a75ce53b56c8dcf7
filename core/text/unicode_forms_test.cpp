/*
 * Checks normalization, categories, canonical search and replacement, and grapheme boundaries on
 * short literals. Expected ranges are byte offsets into the original UTF-8, not into a normalized
 * copy, so composed and decomposed spellings of one character give ranges of different length.
 */
#include "core/text/unicode_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/text.h"
#include "core/text/utf16_text.h"

namespace korvello::text {
namespace {

TEST(UnicodeForms, NormalizationFormsAndCategories) {
  EXPECT_EQ(normalizedNFD("\u00E9"), "e\u0301");
  // The compatibility form splits the ligature into "f" and "i" as well as decomposing the accent.
  EXPECT_EQ(normalizedNFKD("\uFB01\u00E9"), "fie\u0301");
  // Compatibility mapping turns the circled digit into "1", and composition then joins "e" with
  // its accent.
  EXPECT_EQ(normalizedNFKC("\u2460e\u0301"), "1\u00E9");
  EXPECT_TRUE(isNormalizedNFC("abc \u00E9"));
  EXPECT_FALSE(isNormalizedNFC("e\u0301"));
  EXPECT_EQ(generalCategory(U'\u0301'), "Mn");
  EXPECT_EQ(generalCategory(U'A'), "Lu");
  EXPECT_EQ(generalCategory(U'\u2028'), "Zl");
  EXPECT_EQ(generalCategory(U'\uFEFF'), "Cf");
  EXPECT_EQ(generalCategory(U'\U0001F600'), "So");
  // Folding drops nonspacing marks only: "ø" has no decomposition and stays.
  EXPECT_EQ(foldingDiacritics("Caf\u00E9 na\u0308ive \u00F8"), "Cafe naive \u00F8");
}

TEST(UnicodeForms, CanonicalOccurrencesMatchEquivalentRunsOnCharacterBoundaries) {
  // The decomposed match covers "e" (1 byte) and the accent (2 bytes), so 3 to 6; the composed one
  // covers 2 bytes, 10 to 12.
  EXPECT_EQ(canonicalOccurrences("cafe\u0301 caf\u00E9", "\u00E9"), (std::vector<RegexMatch>{{3, 6}, {10, 12}}));
  EXPECT_EQ(canonicalOccurrences("e\u0301", "e"), std::vector<RegexMatch>{});  // not inside a character
  EXPECT_EQ(canonicalOccurrences("a\r\nb", "\n"), std::vector<RegexMatch>{});   // CR LF is one character
  EXPECT_EQ(canonicalOccurrences("x . y .", " ."), (std::vector<RegexMatch>{{1, 3}, {5, 7}}));
  EXPECT_EQ(canonicalOccurrences("\u00E9 .", " ."), (std::vector<RegexMatch>{{2, 4}}));
  EXPECT_EQ(canonicalOccurrences("abc", ""), std::vector<RegexMatch>{});
  EXPECT_EQ(replacingOccurrencesCanonical("cafe\u0301 caf\u00E9", "\u00E9", "E"), "cafE cafE");
  // Matches do not overlap: the first takes bytes 0 to 2, and the last "a" is left over.
  EXPECT_EQ(replacingOccurrencesCanonical("aaa", "aa", "b"), "ba");
  // The UTF-16 form still answers as before.
  EXPECT_EQ(replacingOccurrencesCanonical(std::u16string(u"cafe\u0301"), u"\u00E9", u"E"), u"cafE");
}

TEST(UnicodeForms, GraphemeBoundariesKeepClustersWhole) {
  // Boundaries are byte offsets. The joined emoji ends at 4 + 3 + 4 = 11, the space at 12 and the
  // three-byte ideograph at 15.
  const struct {
    std::string text;
    std::vector<std::size_t> boundaries;
  } rows[] = {
      {"", {0}},
      {"abc", {0, 1, 2, 3}},
      {"a\r\nb", {0, 1, 3, 4}},
      {"e\u0301x", {0, 3, 4}},
      {"\U0001F468\u200D\U0001F469 \u65E5", {0, 11, 12, 15}},
      {"\u00C3\u00A9", {0, 2, 4}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(graphemeBoundaries(row.text), row.boundaries) << row.text;
    // A second call on the same thread reuses the iterator and agrees.
    EXPECT_EQ(graphemeBoundaries(row.text), row.boundaries) << row.text;
  }
}

}  // namespace
}  // namespace korvello::text
