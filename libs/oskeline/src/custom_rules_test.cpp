/*
 * Checks the rule store through its public functions alone: what a lookup ignores, what it keeps
 * apart, and how adding, removing and clearing change the count and the results. The store is
 * shared by the whole process, so each test starts from an empty one and fills it itself.
 */
#include "libs/oskeline/src/custom_rules.h"

#include <gtest/gtest.h>

namespace oskeline::custom_rules {
namespace {

class CustomRules : public ::testing::Test {
protected:
  // Cleared on both sides, so that neither rules left by other code nor this test's own can reach
  // another test.
  void SetUp() override { clear_rules(); }
  void TearDown() override { clear_rules(); }
};

TEST_F(CustomRules, MatchWholeTextsIgnoringCaseAndSurroundingWhiteSpace) {
  add_rule("Hello World", " Hi  There ");
  add_rule("ÉCOLE", "École");
  struct Case {
    std::string text;
    std::optional<std::string> written;
  };
  // Only the ends are trimmed: two spaces inside the text are a different form. The ideographic
  // space U+3000 counts as white space.
  const std::vector<Case> cases = {
      {"  hello world ", " Hi  There "},  // written as given, spacing and case kept
      {"HELLO WORLD", " Hi  There "},    {"hello world!", std::nullopt}, {"hello  world", std::nullopt},
      {"say hello world", std::nullopt}, {"\u3000école\t", "École"},     {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.written) << c.text;
}

TEST_F(CustomRules, AddingAFormAgainInAnotherCaseUpdatesTheOneRule) {
  add_rule("first", "1");
  add_rule("Hello World", "A");
  add_rule("HELLO world", "B");
  EXPECT_EQ(rule_count(), 2u);
  EXPECT_EQ(parse("hello world"), "B");
  EXPECT_EQ(parse("first"), "1");
}

TEST_F(CustomRules, SpokenFormsAreStoredUntrimmedAndNeverMatchWithWhiteSpace) {
  add_rule(" padded ", "P");
  EXPECT_EQ(rule_count(), 1u);
  EXPECT_EQ(parse("padded"), std::nullopt);
  EXPECT_EQ(parse(" padded "), std::nullopt);
  EXPECT_FALSE(remove_rule("padded"));
  // Removal lower-cases but does not trim, so it is the one call that still reaches this rule.
  EXPECT_TRUE(remove_rule(" PADDED "));
  EXPECT_EQ(rule_count(), 0u);
}

TEST_F(CustomRules, RemovalIsCaseInsensitiveAndSaysWhetherItRemoved) {
  add_rule("Hello World", "HW");
  EXPECT_TRUE(remove_rule("HELLO WORLD"));
  EXPECT_FALSE(remove_rule("HELLO WORLD"));
  EXPECT_EQ(parse("hello world"), std::nullopt);
  EXPECT_FALSE(remove_rule("never added"));
}

TEST_F(CustomRules, TheEmptySpokenFormMatchesEmptyAndBlankTexts) {
  add_rule("", "nothing");
  EXPECT_EQ(parse(""), "nothing");
  EXPECT_EQ(parse(" \t\u00A0"), "nothing");
  EXPECT_EQ(parse("x"), std::nullopt);
}

TEST_F(CustomRules, ClearingEmptiesTheStore) {
  clear_rules();
  EXPECT_EQ(rule_count(), 0u);
  add_rule("a", "1");
  add_rule("b", "2");
  clear_rules();
  EXPECT_EQ(rule_count(), 0u);
  EXPECT_EQ(parse("a"), std::nullopt);
}

}  // namespace
}  // namespace oskeline::custom_rules
