/*
 * Pins down which texts count as French telephone numbers, how their digits are spoken, and where
 * one group ends. The first test goes through the whole rule, declined texts included, and the
 * second checks the grouping step by itself.
 */
#include "libs/oskeline/src/tn/fr/telephone.h"

#include <gtest/gtest.h>

namespace oskeline::tn::fr::telephone {
namespace {

TEST(FrenchTelephone, ReadsSeparatedNumbersGroupByGroup) {
  struct Case {
    std::string text;
    std::optional<std::string> spoken;
  };
  // The accepted cases show that the outer spaces are dropped, the no-break space included, that a
  // leading "+" is spoken as "plus", and that a group may have one digit or many. An empty
  // optional means the rule must decline the text.
  const std::vector<Case> cases = {
      {"01 23 45 67 89", "zero un, deux trois, quatre cinq, six sept, huit neuf"},
      {" 06.12.34.56.78\u00A0", "zero six, un deux, trois quatre, cinq six, sept huit"},
      {"+33 1 23 45 67 89", "plus trois trois, un, deux trois, quatre cinq, six sept, huit neuf"},
      {"(01) 2345-6789", "zero un, deux trois quatre cinq, six sept huit neuf"},
      {"0123+456 789", "zero un deux trois quatre cinq six, sept huit neuf"},  // an inner "+" joins
      {"01  23--45..67 ()89", "zero un, deux trois, quatre cinq, six sept, huit neuf"},
      {"0123456789", std::nullopt},  // no separator
      {"+33123456789", std::nullopt},
      {"01 23 45", std::nullopt},  // six digits
      {"01 23 45 6a", std::nullopt},
      {"01 23 45 67, 89", std::nullopt},
      {"01/23/45/67/89", std::nullopt},
      {"01\t23 45 67 89", std::nullopt},  // only the space separates inside
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // The input is printed on failure because the cases share one assertion.
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.spoken) << c.text;
}

TEST(FrenchTelephone, DigitGroupsEndOnlyAtSeparators) {
  using Groups = std::vector<std::string>;
  // The "+" does not close a group, so 23 and 45 become "2345", while the run ".-" closes just one
  // and leaves no empty group.
  EXPECT_EQ(split_digit_groups("(01) 23+45.-6"), (Groups{"01", "2345", "6"}));
  EXPECT_EQ(split_digit_groups(" .-"), Groups{});
}

}  // namespace
}  // namespace oskeline::tn::fr::telephone
