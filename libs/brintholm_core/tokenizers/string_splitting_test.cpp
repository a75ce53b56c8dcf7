#include "libs/brintholm_core/tokenizers/string_splitting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/tokenizers/pre_tokenizer.h"
#include "libs/brintholm_core/tokenizers/tokenizer_test_support.h"

namespace brintholm {
namespace {

using Pieces = std::vector<std::string>;

// Collects what the shared logger writes while it lives.
class LogCapture {
public:
  LogCapture() {
    Logging::updateLogLevel(Logging::LogLevel::debug);
    Logging::updateCallback([this](const std::string& message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
    });
  }
  ~LogCapture() {
    Logging::updateCallback({});
    Logging::updateLogLevel(Logging::LogLevel::none);
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

TEST(StringSplitting, AFileSplitPatternThatBacktracksWithoutEndStopsAtItsTimeLimitAsNoMatch) {
  LogCapture log;
  auto split = PreTokenizerFactory::fromConfig(
      testing::configFromJson(R"({"type": "Split", "pattern": {"Regex": "(a+)+$"}})"));
  std::string text(40, 'a');
  text += 'b';
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ((*split)(text), Pieces{text});
  EXPECT_EQ((*split)(text), Pieces{text});
  // Unbounded, this search would run for days; the limit ends it in a fraction of a second.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);  // once per pattern, however often it runs out
  EXPECT_NE(messages[0].find("(a+)+$"), std::string::npos);

  // A fixed pattern runs without limit, and a file pattern that ends in time is unaffected.
  const SearchPattern quick("(a+)+$", SearchPattern::Origin::file);
  EXPECT_EQ(ranges("aaa", quick), (std::vector<TextRange>{{0, 3}}));
}

TEST(StringSplitting, AnEmptyMatchMovesOnOneCodePointSoEverySplitEnds) {
  const SearchPattern xs("x*", SearchPattern::Origin::file);
  // One character of two code points: the search stops between them, as the reference's does.
  EXPECT_EQ(ranges("e\u0301", xs), (std::vector<TextRange>{{0, 0}, {1, 1}, {3, 3}}));
  EXPECT_EQ(ranges("", xs), (std::vector<TextRange>{{0, 0}}));
  EXPECT_EQ(split("abxc", xs, true), (Pieces{"a", "b", "x", "c"}));
  EXPECT_EQ(split("abxc", xs, false), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(split("", xs, true), Pieces{});
  EXPECT_EQ(splitBeforeMatches("ab", xs), (Pieces{"a", "b"}));
}

TEST(StringSplitting, EachOperationCutsWhereItsMatchesAre) {
  const SearchPattern mark("\u2581", SearchPattern::Origin::fixed);
  EXPECT_EQ(splitBeforeMatches("\u2581a\u2581b", mark), (Pieces{"\u2581a", "\u2581b"}));
  EXPECT_EQ(splitBeforeMatches("a\u2581\u2581b", mark), (Pieces{"a", "\u2581", "\u2581b"}));
  EXPECT_EQ(splitBeforeMatches("", mark), Pieces{});
  EXPECT_EQ(split("a\u2581b\u2581", mark, true), (Pieces{"a", "\u2581", "b", "\u2581"}));
  EXPECT_EQ(matchedPieces("a1 b22", SearchPattern(R"(\d+)", SearchPattern::Origin::fixed)), (Pieces{"1", "22"}));
  EXPECT_EQ(splitPlainText("cafe\u0301 caf\u00E9", "\u00E9", true), (Pieces{"cafe\u0301 caf", "\u00E9"}));
  // The reference's classes: U+0085 is white space, "\w" takes no superscript digit.
  EXPECT_EQ(matchedPieces("a\u0085b\u00B3", SearchPattern(R"(\S+)", SearchPattern::Origin::file)), (Pieces{"a", "b\u00B3"}));
  EXPECT_EQ(matchedPieces("a1\u00B3_", SearchPattern(R"([\w]+)", SearchPattern::Origin::file)), (Pieces{"a1", "_"}));

  // The highest-numbered group that took part, else the whole match.
  const SearchPattern groups(R"(\s*(a)|(b)(c)?|d)", SearchPattern::Origin::file);
  EXPECT_EQ(splitKeepingCaptures("x  ay bcz bd", groups), (Pieces{"x", "a", "y ", "c", "z ", "b", "d"}));
  EXPECT_EQ(splitKeepingCaptures("", groups), Pieces{""});
  EXPECT_EQ(splitKeepingCaptures("none", groups), Pieces{"none"});
}

}  // namespace
}  // namespace brintholm
