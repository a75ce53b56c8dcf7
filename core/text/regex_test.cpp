#include "core/text/regex.h"

#include <gtest/gtest.h>

#include "core/text/unicode_properties.h"

namespace korvello::text {
namespace {

TEST(Regex, ReportsByteOffsetsAndUnicodeClasses) {
  Regex marker(R"(^\s*(?:[-+=]|\d+[.)]))");
  // U+2003 EM SPACE (3 bytes) counts as \s; Arabic-Indic digits (2 bytes each) as \d.
  EXPECT_EQ(marker.firstMatch("\u2003- item"), (RegexMatch{0, 4}));
  EXPECT_EQ(marker.firstMatch("\u0661\u0662) x"), (RegexMatch{0, 5}));
  EXPECT_EQ(marker.firstMatch("a - b"), std::nullopt);

  Regex heading(R"(^\[([0-9]{2,}:[0-9]{2}:[0-9]{2})\] $)");
  EXPECT_TRUE(heading.matchesWhole("[100:00:00] "));
  EXPECT_FALSE(heading.matchesWhole("[1:00:00] "));
  Regex anyLine(R"(^a.*b$)");
  EXPECT_FALSE(anyLine.matchesWhole("a\nb"));  // dot stops at line breaks
  EXPECT_THROW(Regex("("), std::invalid_argument);
}

TEST(UnicodeProperties, PunctuationClasses) {
  EXPECT_TRUE(isSentenceTerminal(U'.'));
  EXPECT_TRUE(isSentenceTerminal(U'\u3002'));  // ideographic full stop
  EXPECT_FALSE(isSentenceTerminal(U'\u2026'));  // ellipsis is not a terminal
  EXPECT_TRUE(isQuotationMark(U'"'));
  EXPECT_TRUE(isQuotationMark(U'\u00BB'));
  EXPECT_TRUE(isClosePunctuation(U')'));
  EXPECT_TRUE(isFinalPunctuation(U'\u201D'));
  EXPECT_FALSE(isClosePunctuation(U'a'));
}

}  // namespace
}  // namespace korvello::text
