#include "core/text/grapheme_distance.h"

#include <gtest/gtest.h>

namespace korvello::text {
namespace {

TEST(GraphemeEditDistance, CountsUserPerceivedCharacters) {
  struct Case {
    std::string a;
    std::string b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"flaw", "lawn", 2},
      {"", "abc", 3},
      {"abc", "", 3},
      {"kitten", "kitten", 0},
      {"kitten", "sitting", 3},
      // A base letter with a combining accent is one character...
      {"e\u0301", "x", 1},
      // ...and equals its precomposed spelling.
      {"caf\u00e9", "cafe\u0301", 0},
      // An emoji built of several code points (family with joiners, flag) is one character.
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "a", 1},
      {"a\U0001F1E9\U0001F1EAb", "ab", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graphemeEditDistance(c.a, c.b), c.distance) << "'" << c.a << "' vs '" << c.b << "'";
  }
}

TEST(GraphemeEditDistance, ClustersAreComposed) {
  const auto clusters = canonicalGraphemes("e\u0301a");
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0], "\u00e9");
  EXPECT_EQ(clusters[1], "a");
}

}  // namespace
}  // namespace korvello::text
