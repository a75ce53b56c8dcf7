#include "libs/brintholm_core/extensions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace brintholm {
namespace {

TEST(Extensions, GlobMatchingKeepsOrderAndCrossesSlashes) {
  const std::vector<std::string> names = {"config.json", "a/b.json", "config.json.bak", ".hidden.json", "x.bin"};
  EXPECT_EQ(matching(names, "*.json"), (std::vector<std::string>{"config.json", "a/b.json", ".hidden.json"}));
  EXPECT_EQ(matching(names, "?.bin"), (std::vector<std::string>{"x.bin"}));
  EXPECT_EQ(matching(names, "[a-c]*"), (std::vector<std::string>{"config.json", "a/b.json", "config.json.bak"}));
  EXPECT_EQ(matching({"*.json", "a.json"}, "\\*.json"), (std::vector<std::string>{"*.json"}));
}

TEST(Extensions, TrimmingFromTheEnd) {
  EXPECT_EQ(trimmingFromEnd("abc///", "/", 2), "abc/");
  EXPECT_EQ(trimmingFromEnd("abc///", "/", 10), "abc");
  EXPECT_EQ(trimmingFromEnd("abc///", "/", 0), "abc///");
  EXPECT_EQ(trimmingFromEnd("", "/", 3), "");
  // Whole characters: an e with a combining accent is not an e.
  EXPECT_EQ(trimmingFromEnd("ee\u0301", "e", 5), "ee\u0301");
  EXPECT_EQ(trimmingFromEnd("xe\u0301e\u0301", "e\u0301", 5), "x");
}

TEST(Extensions, RoundingBatchingAndOrder) {
  EXPECT_FLOAT_EQ(rounded(2.345f, 2), 2.35f);
  EXPECT_EQ(rounded(-1.5f, 0), -2.0f);
  EXPECT_EQ(rounded(2.5f, 0), 3.0f);
  EXPECT_EQ(rounded(1234.0f, -2), 1200.0f);

  const std::vector<int> seven = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(batched(seven, 3), (std::vector<std::vector<int>>{{1, 2, 3}, {4, 5, 6}, {7}}));
  EXPECT_TRUE(batched(std::vector<int>{}, 3).empty());
  EXPECT_TRUE(batched(seven, -1).empty());
  EXPECT_EQ(orderedSet(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{3, 1, 2}));
}

TEST(Extensions, ResolvingPaths) {
  EXPECT_EQ(resolveAbsolutePath("/tmp"), "/tmp");
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string working(cwd);
  std::free(cwd);
  EXPECT_EQ(resolveAbsolutePath("models"), working + "/models");
  EXPECT_EQ(resolveAbsolutePath("./a/../b"), working + "/./a/../b");
  const char* home = std::getenv("HOME");
  if (home && *home && std::string(home) != "/") {
    EXPECT_EQ(resolveAbsolutePath("~/x"), std::string(home) + "/x");
  }
}

// Counts blank-separated words, and how often it was asked.
struct WordCounter {
  int calls = 0;
  TokenEncoder encoder() {
    return [this](std::string_view text) {
      ++calls;
      std::istringstream words{std::string(text)};
      std::vector<int> ids;
      for (std::string word; words >> word;) ids.push_back(static_cast<int>(ids.size()));
      return ids;
    };
  }
};

TEST(Extensions, LastNaturalBoundary) {
  struct Case {
    std::string text;
    std::int64_t minTokens;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // An unfinished last sentence is left out.
      {"First sentence. Second one without end", 1, "First sentence. "},
      // A terminator inside closing quotes completes the last sentence.
      {"He said \"Stop.\" Then \"Go.\"", 1, "He said \"Stop.\" Then \"Go.\""},
      // So does a line break.
      {"Hello there\nnext", 1, "Hello there\n"},
      // No sentence: after a comma followed by a blank, not one inside a word.
      {"one, two three", 1, "one,"},
      {"a,b c", 1, "a,b"},
      // No mark at all: before the last space.
      {"alpha beta gamma", 1, "alpha beta"},
      {"alpha beta gamma", 10, std::nullopt},
      {"alpha", 1, std::nullopt},
      {"", 0, std::nullopt},
      // A minimum of 0 takes the first candidate tried.
      {"One. Two", 0, "One. "},
  };
  for (const auto& c : cases) {
    WordCounter counter;
    EXPECT_EQ(lastNaturalBoundary(c.text, c.minTokens, counter.encoder()), c.expected) << c.text;
  }
}

TEST(Extensions, LastNaturalBoundaryTriesEveryCandidateLongestFirst) {
  WordCounter counter;
  // Sentences "A b. C d. " (4 words) and "A b. " (2), then the last space "A b. C d." (4).
  EXPECT_EQ(lastNaturalBoundary("A b. C d. E", 5, counter.encoder()), std::nullopt);
  EXPECT_EQ(counter.calls, 3);
  WordCounter second;
  EXPECT_EQ(lastNaturalBoundary("A b. C d. E", 3, second.encoder()), "A b. C d. ");
  EXPECT_EQ(second.calls, 1);
}

}  // namespace
}  // namespace brintholm
