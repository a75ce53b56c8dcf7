// The streaming tokenizer and the overlap searches between chunks, the
// searches also against a brute-force search in their stated preference.
#include "libs/sondrel/streaming/sequence_match.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <iostream>
#include <random>

#include "core/file_error.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "libs/sondrel/streaming/tokenizer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// In a private folder of the test program, which goes when it ends.
fs::path tokenizerFixture(const std::string& name, const std::string& content) {
  // Static, so the first call creates the folder and later calls share it. The fixture's name is
  // then all that keeps one file apart from another.
  static const korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("sondrel-tokenizer");
  const fs::path path = fs::path(scratch.path()) / ("tokenizer_" + name + ".json");
  korvello::writeFileContents(path.string(), content);
  return path;
}

std::vector<TimedToken> matchTokens(const std::vector<std::int64_t>& ids, std::int64_t firstFrame = 0) {
  std::vector<TimedToken> tokens;
  for (std::size_t i = 0; i < ids.size(); ++i) tokens.push_back({ids[i], firstFrame + static_cast<std::int64_t>(i)});
  return tokens;
}

TEST(Tokenizer, DecodesPiecesAndKeepsUnreadableKeysOnlyInVocab) {
  // The JSON mixes usable ids with keys that are not plain decimal numbers: "x", "+7" and "07".
  // The last two would collide with "7" if they were read leniently as numbers.
  const Tokenizer tokenizer(tokenizerFixture(
      "basic", R"({"0": "▁hello", "1": "▁world", "x": "?", "2": "▁", "3": "end\n", "4": "\u00a0wide\u3000", "+7": "plus", "07": "zero", "7": "seven"})"));
  EXPECT_EQ(tokenizer.decode({0, 1}), "hello world");
  // Id 9 is not in the vocabulary and adds nothing to the text.
  EXPECT_EQ(tokenizer.decode({1, 0, 9}), "world hello");
  EXPECT_EQ(tokenizer.decode({}), "");
  // A lone word marker becomes a space, which is trimmed away at the edge of the text.
  EXPECT_EQ(tokenizer.decode({2}), "");
  // Trimming must spare a newline, yet the next case expects the no-break and ideographic spaces
  // around "wide" to go.
  EXPECT_EQ(tokenizer.decode({0, 3}), "helloend\n");
  EXPECT_EQ(tokenizer.decode({4}), "wide");
  EXPECT_EQ(tokenizer.vocab().at("x"), "?");
  EXPECT_EQ(tokenizer.piece(9), std::nullopt);
  EXPECT_EQ(tokenizer.piece(7), "seven");
  // Unlike decoded text, the raw token keeps its U+2581 marker.
  EXPECT_EQ(tokenizer.rawToken(1), "\u2581world");
  // Ids 0, 1, 2, 3, 4 and 7 count; "x", "+7" and "07" do not.
  EXPECT_EQ(tokenizer.idToToken().size(), 6u);
}

TEST(Tokenizer, RejectsWhatIsNotAnObjectOfStrings) {
  struct TokenizerErrorRow {
    const char* name;
    const char* content;
    korvello::JsonError::Kind kind;
  };
  const TokenizerErrorRow rows[] = {
      {"array", R"(["a", "b"])", korvello::JsonError::Kind::wrongType},
      {"number value", R"({"0": "a", "1": 5})", korvello::JsonError::Kind::wrongType},
      {"not json", "{0: a", korvello::JsonError::Kind::syntax},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = tokenizerFixture(row.name, row.content);
    try {
      // The constructor itself must throw, so reaching the next line is the failure. An exception
      // of another type leaves the try block and fails the test as well.
      Tokenizer tokenizer(path);
      ADD_FAILURE() << "accepted";
    } catch (const korvello::JsonError& e) {
      EXPECT_EQ(e.kind(), row.kind);
      // Only the wrong-type rows require the path in the message; the syntax row is checked by its
      // kind alone.
      if (row.kind == korvello::JsonError::Kind::wrongType) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
      }
    }
  }
  EXPECT_THROW(Tokenizer(fs::path(::testing::TempDir()) / "tokenizer_missing.json"), korvello::FileError);
}

TEST(SequenceMatch, ExampleRows) {
  const auto left = matchTokens({5, 6, 7, 8});
  const auto right = matchTokens({7, 8, 9}, 2);
  EXPECT_EQ(findSuffixPrefixMatch(left, right, 4, 1), (SequenceMatch{2, 0, 2}));
  // A maxOverlap of 1 rules out runs of 2, the shortest that count.
  EXPECT_EQ(findSuffixPrefixMatch(left, right, 1, 1), std::nullopt);
  // Unknown stamps match whatever the tolerance.
  EXPECT_EQ(findSuffixPrefixMatch(left, {{7, -1}, {8, 900}}, 4, 0), std::nullopt);
  // In both pairs one side has the stamp -1, so even 900 matches at tolerance 0. In the case
  // before, 8 has frame 3 against 900 and the run breaks.
  EXPECT_EQ(findSuffixPrefixMatch({{7, 3}, {8, -1}}, {{7, -1}, {8, 900}}, 4, 0), (SequenceMatch{0, 0, 2}));

  const auto contiguousLeft = matchTokens({1, 2, 3, 4});
  const auto contiguousRight = matchTokens({9, 3, 4, 5}, 1);
  // Ids 3 4 have frames 2 and 3 in both lists and start at index 1 on the right. A limit of 2
  // allows that start; the limit of 1 below allows only index 0.
  EXPECT_EQ(findContiguousMatch(contiguousLeft, contiguousRight, 4, 2, 0), (SequenceMatch{2, 1, 2}));
  EXPECT_EQ(findContiguousMatch(contiguousLeft, contiguousRight, 4, 1, 0), std::nullopt);

  auto plain = [](char a, char b) { return a == b; };
  EXPECT_EQ(longestCommonSubsequenceMatch(std::vector<char>{'a', 'b', 'c'}, std::vector<char>{'a', 'c'}, plain),
            (std::vector<SequenceMatch>{{0, 0, 1}, {2, 1, 1}}));
  // Either letter alone is a longest answer. At the tie the walk drops the right 'a', then meets
  // 'b' on both sides, which gives {1, 0, 1}.
  EXPECT_EQ(longestCommonSubsequenceMatch(std::vector<char>{'a', 'b'}, std::vector<char>{'b', 'a'}, plain),
            (std::vector<SequenceMatch>{{1, 0, 1}}));
  EXPECT_TRUE(longestCommonSubsequenceMatch(std::vector<char>{'a'}, std::vector<char>{'b'}, plain).empty());
}

// Brute force in each search's preference order.
std::optional<SequenceMatch> bruteSuffixPrefix(const std::vector<TimedToken>& l, const std::vector<TimedToken>& r,
                                               std::int64_t maxOverlap, std::int64_t tol) {
  const auto n = std::ssize(l);
  const auto m = std::ssize(r);
  // If a list or maxOverlap is below 2, the loop never starts and the result is empty.
  for (std::int64_t k = std::min({maxOverlap, n, m}); k >= 2; --k) {
    bool all = true;
    for (std::int64_t i = 0; i < k; ++i) all = all && timedTokensMatch(l[n - k + i], r[i], tol);
    if (all) return SequenceMatch{n - k, 0, k};
  }
  return std::nullopt;
}

std::optional<SequenceMatch> bruteContiguous(const std::vector<TimedToken>& l, const std::vector<TimedToken>& r,
                                             std::int64_t w, std::int64_t limit, std::int64_t tol) {
  const auto n = std::ssize(l);
  const auto m = std::ssize(r);
  std::optional<SequenceMatch> best;
  for (std::int64_t j = 0; j < n; ++j) {
    for (std::int64_t q = 0; q < m; ++q) {
      for (std::int64_t k = 2; j + k <= n && q + k <= m; ++k) {
        // Applies the limits as a filter over all runs that fit, rather than through loop bounds
        // as the tested search does, so the two do not share their index arithmetic.
        if (j < n - w || q >= limit || k > w) continue;
        bool all = true;
        for (std::int64_t i = 0; i < k; ++i) all = all && timedTokensMatch(l[j + i], r[q + i], tol);
        if (!all) continue;
        const SequenceMatch candidate{j, q, k};
        // Longer first, then the smaller left start, then the smaller right start. Two different
        // candidates never tie, so the order of the loops above cannot affect the result.
        auto better = [](const SequenceMatch& a, const SequenceMatch& b) {
          if (a.length != b.length) return a.length > b.length;
          if (a.leftStartIndex != b.leftStartIndex) return a.leftStartIndex < b.leftStartIndex;
          return a.rightStartIndex < b.rightStartIndex;
        };
        if (!best || better(candidate, *best)) best = candidate;
      }
    }
  }
  return best;
}

// The largest subset of left, in order, that is a subsequence of right.
std::int64_t bruteCommonLength(const std::vector<int>& l, const std::vector<int>& r) {
  std::int64_t best = 0;
  // Each bit of mask picks one element of l, so the size must stay below the bit width of
  // unsigned; the 7 elements used here make at most 128 masks. For l = {0, 1} and r = {1, 0}, each
  // single element fits but both together do not, so the result is 1.
  for (unsigned mask = 0; mask < (1u << l.size()); ++mask) {
    std::size_t j = 0;
    bool fits = true;
    for (std::size_t i = 0; i < l.size() && fits; ++i) {
      if (!(mask & (1u << i))) continue;
      while (j < r.size() && r[j] != l[i]) ++j;
      // Taking the earliest equal element leaves the most of r for the rest, so a greedy scan is
      // enough. The step after it keeps one element of r from serving twice.
      fits = j < r.size();
      ++j;
    }
    if (fits) best = std::max<std::int64_t>(best, std::popcount(mask));
  }
  return best;
}

TEST(SequenceMatch, RandomListsAgreeWithBruteForce) {
  // A fresh seed on each run, printed and traced so that a failure names the lists that caused it.
  const auto seed = std::random_device{}();
  std::cout << "sequence match seed " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  auto randomTokens = [&] {
    std::vector<TimedToken> tokens(static_cast<std::size_t>(uniform(0, 7)));
    // Three ids make matches frequent, and about one stamp in six is -1. The other stamps are
    // drawn independently, so they need not ascend.
    for (auto& token : tokens) token = {uniform(0, 2), uniform(0, 5) == 0 ? -1 : uniform(0, 6)};
    return tokens;
  };
  for (int round = 0; round < 10000; ++round) {
    const auto left = randomTokens();
    const auto right = randomTokens();
    const std::int64_t tolerance = uniform(0, 3);
    // From 0 to 8 this covers values too small for a match as well as one beyond the longest list
    // of 7.
    const std::int64_t maxOverlap = uniform(0, 8);
    const std::int64_t limit = uniform(0, 8);
    ASSERT_EQ(findSuffixPrefixMatch(left, right, maxOverlap, tolerance),
              bruteSuffixPrefix(left, right, maxOverlap, tolerance)) << "round " << round;
    ASSERT_EQ(findContiguousMatch(left, right, maxOverlap, limit, tolerance),
              bruteContiguous(left, right, maxOverlap, limit, tolerance)) << "round " << round;
    // Empty lists have already been through both searches above; only the subsequence check skips
    // them.
    if (left.empty() || right.empty()) continue;
    std::vector<int> l;
    std::vector<int> r;
    for (const auto& t : left) l.push_back(static_cast<int>(t.id));
    for (const auto& t : right) r.push_back(static_cast<int>(t.id));
    const auto pairs = longestCommonSubsequenceMatch(l, r, [](int a, int b) { return a == b; });
    // Several subsequences can share the greatest length, so the test compares the length, then
    // checks that the returned pairs are equal and strictly ascending on both sides.
    ASSERT_EQ(std::ssize(pairs), bruteCommonLength(l, r)) << "round " << round;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      ASSERT_EQ(l[static_cast<std::size_t>(pairs[i].leftStartIndex)], r[static_cast<std::size_t>(pairs[i].rightStartIndex)]);
      if (i > 0) {
        ASSERT_GT(pairs[i].leftStartIndex, pairs[i - 1].leftStartIndex);
        ASSERT_GT(pairs[i].rightStartIndex, pairs[i - 1].rightStartIndex);
      }
    }
  }
}

}  // namespace
}  // namespace sondrel
