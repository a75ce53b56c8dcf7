/*
 * Pins the behaviour callers of the regex wrapper depend on: byte offsets for non-ASCII text,
 * group participation, template expansion, escaping and time-outs. A short test of the punctuation
 * classes sits among them. Expected ranges are byte positions counted by hand, so changing a
 * sample text means recounting them.
 */
#include "core/text/regex.h"

#include <gtest/gtest.h>

#include "core/text/unicode_properties.h"

namespace korvello::text {
namespace {

TEST(Regex, ReportsByteOffsetsAndUnicodeClasses) {
  Regex marker(R"(^\s*(?:[-+=]|\d+[.)]))");
  // U+2003 EM SPACE (3 bytes) counts as \s; Arabic-Indic digits (2 bytes each) as \d.
  EXPECT_EQ(marker.firstMatch("\u2003- item"), (RegexMatch{0, 4}));
  // Two digits of 2 bytes each and the 1-byte bracket end the match at 5.
  EXPECT_EQ(marker.firstMatch("\u0661\u0662) x"), (RegexMatch{0, 5}));
  // The text has a marker, but "^" ties the match to the start.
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

namespace korvello::text {
namespace {

TEST(Regex, AllMatchesCarryTheirGroupsAndTemplatesFillThemIn) {
  // Group 1 is the digit, group 2 the optional "x", and group 3 the "y" of the other branch.
  Regex pair(R"((\d)(x)?|(y))");
  RegexSearch search = pair.allMatches("1x 2 y");
  ASSERT_EQ(search.matches.size(), 3u);
  EXPECT_FALSE(search.timedOut);
  EXPECT_EQ(search.matches[0].highestParticipatingGroup(), (RegexMatch{1, 2}));  // group 2, "x"
  EXPECT_EQ(search.matches[1].highestParticipatingGroup(), (RegexMatch{3, 4}));  // group 1; 2 took no part
  EXPECT_EQ(search.matches[1].groups[2], std::nullopt);
  EXPECT_EQ(search.matches[2].highestParticipatingGroup(), (RegexMatch{5, 6}));
  EXPECT_EQ(Regex("ab").allMatches("xabx").matches[0].highestParticipatingGroup(), (RegexMatch{1, 3}));

  // "$n" takes as many digits as name a group; a backslash quotes; other "$" stay.
  Regex digits(R"((\d)(\d)?)");
  // For "7", group 2 took no part, so "$2" is empty and "$12" becomes group 1 followed by a
  // literal "2", giving "72". For "42" the same rule gives "4" and "2".
  EXPECT_EQ(digits.replacingMatches("7 42", "<$1|$2|$12|\\$1|$x|$>").text, "<7||72|$1|$x|$> <4|2|42|$1|$x|$>");
  // The empty pattern matches at offsets 0, 1 and 2, so a dash lands before each letter and at the
  // end.
  EXPECT_EQ(Regex("").replacingMatches("ab", "-").text, "-a-b-");

  EXPECT_EQ(escapedRegexPattern("a.b*(c)[d]{e}|f^$\\+?"), R"(a\.b\*\(c\)\[d\]\{e\}\|f\^\$\\\+\?)");
  const std::string literal = "<|0.00|> (x+)";
  // The literal is 13 bytes long and starts at 2, hence the end at 15.
  EXPECT_EQ(Regex(escapedRegexPattern(literal)).firstMatch("ab<|0.00|> (x+)"), (RegexMatch{2, 15}));

  // Starts as true to show that findFrom() clears the flag itself.
  bool timedOut = true;
  auto match = Regex(R"(\d)").findFrom("1a2", 1, timedOut);
  EXPECT_FALSE(timedOut);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->range, (RegexMatch{2, 3}));
  EXPECT_EQ(Regex(R"((?<=a)b)").findFrom("ab", 1, timedOut)->range, (RegexMatch{1, 2}));  // sees behind `from`
}

TEST(Regex, ASearchThatRunsOutOfTimeFindsNothingAndSaysSo) {
  // The nested repetition can split 40 letters in exponentially many ways, and the final "b" makes
  // "$" fail for each of them.
  std::string text(40, 'a');
  text += 'b';
  Regex runaway("(a+)+$", RegexOptions{.timeLimit = 1000});
  RegexSearch search = runaway.allMatches(text);
  EXPECT_TRUE(search.timedOut);
  EXPECT_TRUE(search.matches.empty());
  bool timedOut = false;
  EXPECT_EQ(runaway.findFrom(text, 0, timedOut), std::nullopt);
  EXPECT_TRUE(timedOut);
  RegexReplacement replaced = runaway.replacingMatches(text, "x");
  EXPECT_TRUE(replaced.timedOut);
  EXPECT_EQ(replaced.text, text);
  // The same object still works after a time-out, as each search has a fresh matcher.
  EXPECT_FALSE(runaway.allMatches("aaa").timedOut);
}

}  // namespace
}  // namespace korvello::text
