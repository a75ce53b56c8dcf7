/*
 * Checks the cutting of text into pieces and the search that rewrites spans of them, using literal
 * inputs and expected strings. The cutting is tested by itself through a printed form of its
 * pieces. The search runs with a classifier backed by a lookup table, so no language rule takes
 * part and a result depends on the search alone. The classifier also logs what it is offered,
 * which lets tests check span lengths, word counts and the preceding text as well as the output.
 */
#include "libs/oskeline/src/sentence_pieces.h"

#include "libs/oskeline/src/text_routines.h"

#include <gtest/gtest.h>

#include <map>

namespace oskeline {
namespace {

std::string joinedPieces(const std::vector<Pretoken>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += "[" + std::string(piece.separator) + "|" + piece.text + "]";
  return out;
}

TEST(SentencePieces, PretokenizeCutsEdgesAndInnerSplits) {
  struct Case {
    std::string text;
    std::string pieces;  // [separator|text] per piece
  };
  // A comma or full stop is cut off at a chunk's edge but not inside it, so "a,b" and "3.5" stay
  // whole, while an apostrophe, bracket or dash such as "–" splits anywhere. "03-1234" stays whole
  // because its own chunk holds no ideographic character; the "は" beside it is a separate chunk.
  const std::vector<Case> cases = {
      {"hello, world.", "[|hello][|,][ |world][|.]"},
      {"a,b", "[|a,b]"},
      {"don't't", "[|don][|'][|t][|'][|t]"},
      {"a)b", "[|a][|)][|b]"},
      {"(a)", "[|(][|a][|)]"},
      {"...", "[|.][|.][|.]"},
      {"x ...", "[|x][ |.][|.][|.]"},
      {"a\t \n b", "[|a][ |b]"},
      {"«x»", "[|«x»]"},
      {"3.5 §2 a–b", "[|3.5][ |§][|2][ |a][|–][|b]"},
      {"(\"ok!\")", "[|(][|\"][|ok][|!][|\"][|)]"},
      {"``x``", "[|`][|`][|x][|`][|`]"},
      // Text written without spaces: each ideographic character alone, the
      // rest cut where digits begin or end.
      {"价格是¥12.34。", "[|价][|格][|是][|¥][|12][|.][|34][|。]"},
      {"会議は14時30分", "[|会][|議][|は][|14][|時][|30][|分]"},
      {"Tel 03-1234 は", "[|Tel][ |03-1234][ |は]"},
      {"第3回", "[|第][|3][|回]"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinedPieces(pretokenize(c.text)), c.pieces) << c.text;
}

// A classifier that answers from a table of span texts and records every
// span and word count it is offered.
struct TableClassifier {
  std::map<std::string, std::string> answers;
  std::vector<std::pair<std::string, std::size_t>> offered;
  // Filled in step with `offered`: the same index describes the same call.
  std::vector<std::string> preceding;

  // The returned function holds a pointer to this object, so the table must outlive it and stay in
  // place.
  SpanClassifier classifier() {
    return [this](std::string_view span, std::size_t words, std::string_view,
                  std::string_view before) -> std::optional<SpanAnswer> {
      offered.emplace_back(span, words);
      preceding.emplace_back(before);
      const auto found = answers.find(std::string(span));
      if (found == answers.end()) return std::nullopt;
      // The search reads just the text of an answer; the priority has no effect on these results.
      return SpanAnswer{found->second, 50};
    };
  }
};

TEST(SentencePieces, UntouchedTextComesBackWithItsSpacingRule) {
  struct Case {
    std::string text;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"hello, world.", "hello, world."},
      {"a  \t b\n\nc", "a b c"},
      {"don't't", "don't't"},
      {"a)b", "a) b"},
      {"a–b", "a– b"},
      {"(a)", "(a)"},
      {"...", "..."},
      {"x!y", "x! y"},
      {"x!.", "x!."},
      {"", ""},
  };
  for (const auto& c : cases) {
    TableClassifier none;
    EXPECT_EQ(span_search(c.text, 16, none.classifier()), c.result) << c.text;
  }
}

TEST(SentencePieces, TheLongestAnsweredSpanWinsAndKeepsItsSeparator) {
  TableClassifier table;
  table.answers = {{"twenty three", "23"}, {"three", "3"}, {"twenty", "20"}};
  EXPECT_EQ(span_search("I have twenty three dogs.", 16, table.classifier()), "I have 23 dogs.");
  // With limit 1 each piece stands alone.
  EXPECT_EQ(span_search("I have twenty three dogs.", 1, table.classifier()), "I have 20 3 dogs.");
  // A limit of 0 is raised to 1, so the result is the same.
  EXPECT_EQ(span_search("I have twenty three dogs.", 0, table.classifier()), "I have 20 3 dogs.");
}

TEST(SentencePieces, ASpanIsShownThePiecesBeforeItAsWritten) {
  TableClassifier table;
  table.answers = {{"twenty", "20"}};
  span_search("we won twenty, to three", 1, table.classifier());
  // Limit 1 gives one call per piece. The window is three pieces, so "we" drops out at "to", and
  // "twenty" stays as written although the output has "20".
  const std::vector<std::string> expected = {"", "we", "we won", "we won twenty", "won twenty,", "twenty, to"};
  EXPECT_EQ(table.preceding, expected);
}

TEST(SentencePieces, ARewriteAfterAClosingMarkGetsASpaceBeforeADigit) {
  TableClassifier table;
  table.answers = {{"two", "2"}, {"x", "(x"}};
  EXPECT_EQ(span_search("(a)two", 16, table.classifier()), "(a) 2");
  // The rewrite begins with "(", neither letter nor digit, so no space is added.
  EXPECT_EQ(span_search("a)x", 16, table.classifier()), "a)(x");
}

TEST(SentencePieces, NoSpanLongerThanTheLimitIsOffered) {
  for (const std::size_t limit : {1u, 2u, 3u}) {
    TableClassifier table;
    span_search("one two three four five, six", limit, table.classifier());
    std::size_t longest = 0;
    for (const auto& [span, words] : table.offered) {
      // Cutting the span again counts its pieces; words would fall short, since "five," is one
      // word but two pieces.
      longest = std::max(longest, pretokenize(span).size());
      EXPECT_EQ(words, text_routines::split_white_space(span).size()) << span;
    }
    EXPECT_EQ(longest, limit);
  }
  // However large the limit, no span holds more than the cap.
  std::string many;
  for (int i = 0; i < 200; ++i) many += "w ";
  for (const std::size_t limit : {kMaxSpanPieces, kMaxSpanPieces + 1, std::size_t{1} << 40}) {
    TableClassifier table;
    span_search(many, limit, table.classifier());
    std::size_t longest = 0;
    // Each "w" is a word and a piece, so the word count serves as the piece count here.
    for (const auto& [span, words] : table.offered) longest = std::max(longest, words);
    EXPECT_EQ(longest, kMaxSpanPieces) << limit;
  }
}

TEST(SentencePieces, AnswersThatChangeNothingAreNoCandidates) {
  TableClassifier table;
  // The longer span gives back itself, blanks, or itself padded: none is
  // taken, so the shorter spans below it are tried and "b" is rewritten.
  for (const std::string answer : {"a b", "   ", "", " a b  "}) {
    table.answers = {{"a b", answer}, {"b", "B"}};
    EXPECT_EQ(span_search("a b", 16, table.classifier()), "a B") << "[" << answer << "]";
  }
  // An answer padded but different is taken as given.
  table.answers = {{"a b", " ab "}};
  // Trimming serves the comparison alone: " ab " keeps its blanks, and the separator of "c" adds
  // the second space.
  EXPECT_EQ(span_search("a b c", 16, table.classifier()), " ab  c");
}

}  // namespace
}  // namespace oskeline
