/*
 * Checks the vocabulary's text matching in two ways. Fixed tables pin the normal form and the
 * similarity of chosen pairs. The tree search is then compared with a plain scan over random
 * words: both measure edit distance to the lowercased query, and their sorted hits must agree. The
 * scan is the reference, so a rule changed in the tree alone shows up as a difference between the
 * two lists.
 */
#include "libs/sondrel/vocabulary/string_similarity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "core/text/utf16_text.h"
#include "libs/sondrel/runtime/string_utils.h"
#include "libs/sondrel/vocabulary/bk_tree.h"

namespace sondrel {
namespace {

TEST(StringSimilarity, NormalFormsAndSimilarities) {
  const std::vector<std::pair<std::string, std::string>> forms{
      {"Hello,  World!", "hello world"},
      {"e-mail", "e-mail"},
      {"a.b", "ab"},
      {"\u00DCn\tchen", "\u00FCn chen"},
      {"  --Hello--  ", "--hello--"},
      {"a \t\n b", "a b"},
      {"a\r\nb", "a b"},
      {"a\u00A0b", "ab"},  // a no-break space is dropped, not a separator
      {"?!.,", ""},
      {"It's", "it's"},
  };
  for (const auto& [text, expected] : forms) EXPECT_EQ(normalizedForMatching(text), expected) << text;

  struct SimilarityRow {
    std::string a;
    std::string b;
    float expected;
  };
  const std::vector<SimilarityRow> similarities{
      {"", "", 1.0f},
      {"abc", "", 0.0f},
      {"Kubernetes", "kubernetes", 1.0f},
      {"cat", "cut", 1.0f - 1.0f / 3.0f},
      {"caf\u00E9", "cafe\u0301", 1.0f},  // composed and decomposed are one character
      {"coopernetties", "kubernetes", 1.0f - 6.0f / 13.0f},  // six edits over thirteen
  };
  for (const auto& row : similarities) {
    EXPECT_FLOAT_EQ(normalizedSimilarity(row.a, row.b), row.expected) << row.a << " / " << row.b;
  }
}

TEST(BKTree, AnEmptyTreeFindsNothing) {
  const BKTree tree({});
  EXPECT_TRUE(tree.isEmpty());
  EXPECT_EQ(tree.count(), 0);
  EXPECT_TRUE(tree.search("anything", 10).empty());
}

TEST(BKTree, SearchFindsExactlyWhatAScanFinds) {
  // Each run draws new words. To repeat a failing run, put the printed seed here in place of the
  // random one.
  const unsigned seed = std::random_device{}();
  std::printf("BKTree property seed: %u\n", seed);
  std::mt19937 random(seed);
  const std::string letters = "abcAB\u00E9";
  const auto randomWord = [&] {
    std::string word;
    const int length = std::uniform_int_distribution<int>(0, 5)(random);
    for (int i = 0; i < length; ++i) {
      const int pick = std::uniform_int_distribution<int>(0, 5)(random);
      word += pick == 5 ? std::string("\u00E9") : std::string(1, letters[static_cast<std::size_t>(pick)]);
    }
    return word;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<CustomVocabularyTerm> terms;
    const int size = std::uniform_int_distribution<int>(0, 25)(random);
    for (int i = 0; i < size; ++i) {
      // Duplicates on purpose: each is its own node.
      terms.emplace_back(i > 0 && i % 4 == 0 ? terms[static_cast<std::size_t>(i - 1)].text : randomWord());
    }
    const BKTree tree(terms);
    ASSERT_EQ(tree.count(), size);
    for (int query = 0; query < 6; ++query) {
      const std::string text = randomWord();
      // A radius of -1 must find nothing, because no distance is below zero; 0 leaves only words
      // equal after lowercasing.
      const int radius = std::uniform_int_distribution<int>(-1, 4)(random);
      std::vector<std::pair<std::string, std::int64_t>> expected;
      for (const auto& term : terms) {
        const auto distance = static_cast<std::int64_t>(
            StringUtils::levenshteinDistance(term.textLowercased, korvello::text::lowercasedUtf8(text)));
        if (distance <= radius) expected.emplace_back(term.textLowercased, distance);
      }
      std::vector<std::pair<std::string, std::int64_t>> found;
      for (const auto& hit : tree.search(text, radius)) found.emplace_back(hit.normalizedText, hit.distance);
      // Sorting takes the order of the hits out of the comparison, while vectors, unlike sets,
      // still require a duplicated term to be found as often as it was added.
      std::sort(expected.begin(), expected.end());
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, expected) << "seed " << seed << " query '" << text << "' radius " << radius;
    }
  }
}

}  // namespace
}  // namespace sondrel
