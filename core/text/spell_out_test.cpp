// ICU's English spell-out as the speech front end relies on it, and the
// character tests and case-insensitive expressions added for it.
#include "core/text/spell_out.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/text/regex.h"
#include "core/text/unicode_properties.h"

namespace korvello::text {
namespace {

// The first values cover a plain number, the sign, a hyphenated compound and zero; the last two
// fix the cases where ICU stops writing words.
TEST(SpellOut, WordsBelowTenToTheEighteenthAndDigitsFromThere) {
  EXPECT_EQ(spelledOutNumber(1234), "one thousand two hundred thirty-four");
  EXPECT_EQ(spelledOutNumber(-7), "minus seven");
  EXPECT_EQ(spelledOutNumber(21), "twenty-one");
  EXPECT_EQ(spelledOutNumber(0), "zero");
  EXPECT_EQ(spelledOutNumber(1'000'000'000'000'000'000), "1,000,000,000,000,000,000");
  // Unlike the value above, this one comes back without grouping commas.
  EXPECT_EQ(spelledOutNumber(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(SpellOut, CharacterTestsAndCaseInsensitiveGroups) {
  EXPECT_TRUE(hasNumericValue(U'\u0663'));  // Arabic-Indic three
  EXPECT_TRUE(hasNumericValue(U'\u00BD'));
  EXPECT_FALSE(hasNumericValue(U'x'));
  EXPECT_TRUE(isEmojiPresentation(U'\U0001F600'));
  EXPECT_TRUE(isEmoji(U'\u263A'));
  // The smiling face is an emoji but is shown as text by default, so the two properties differ.
  EXPECT_FALSE(isEmojiPresentation(U'\u263A'));

  const Regex tag(R"(<b(x)?>(\w+))", {.caseInsensitive = true});
  const RegexSearch search = tag.allMatches("<B>one <bX>two");
  ASSERT_EQ(search.matches.size(), 2u);
  // The first tag has no "x", so group 1 took no part and reads as empty text.
  EXPECT_EQ(groupText("<B>one <bX>two", search.matches[0], 1), "");
  EXPECT_EQ(groupText("<B>one <bX>two", search.matches[0], 2), "one");
  // Ignoring case affects matching only; the captured text keeps its own capital.
  EXPECT_EQ(groupText("<B>one <bX>two", search.matches[1], 1), "X");
  // Counter-check: without the option, case matters.
  EXPECT_FALSE(Regex("<b>").firstMatch("<B>").has_value());
}

}  // namespace
}  // namespace korvello::text
