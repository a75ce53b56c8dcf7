/*
 * Pins down the CTC keyword alignment on frames small enough to work out by hand, then on stored
 * reference cases. The hand-made tests look at two layers: the table, where row j of the last
 * column holds the best score for the whole keyword within the first j frames, and the occurrences
 * picked from that column as peaks that reach a minimum. Expected values compare exactly because
 * the inputs are whole numbers whose sums and halves are exact in float. The reference test reads
 * a JSON file from a directory fixed at build time and allows a small tolerance on scores.
 */
#include "libs/sondrel/vocabulary/ctc_dp_algorithm.h"

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "core/json.h"

namespace sondrel {
namespace {

using DpOccurrence = CtcDPAlgorithm::Occurrence;
using DpFrames = std::vector<std::vector<float>>;
using DpIds = std::vector<std::int64_t>;

// DpFrames of two values, token 0 then the blank 1.
DpFrames dpTokenFrames(const std::vector<float>& token, float blank) {
  DpFrames frames;
  for (float value : token) frames.push_back({value, blank});
  return frames;
}

TEST(CtcDPAlgorithm, ExpansionPutsBlanksAroundTokensAndWildcards) {
  using Symbol = CtcDPAlgorithm::ExpandedSymbol;
  // Three ids become 2 * 3 + 1 = 7 symbols. Id -1 turns into a wildcard, while -2 stays an
  // ordinary token, so being negative is not what makes a wildcard. Equality also covers tokenId,
  // which stays 0 for blanks and wildcards.
  const std::vector<Symbol> expected{{Symbol::Kind::blank},    {Symbol::Kind::token, 4}, {Symbol::Kind::blank},
                                     {Symbol::Kind::wildcard}, {Symbol::Kind::blank},    {Symbol::Kind::token, -2},
                                     {Symbol::Kind::blank}};
  EXPECT_EQ(CtcDPAlgorithm::expandedSymbols({4, -1, -2}), expected);
  EXPECT_EQ(CtcDPAlgorithm::nonWildcardTokenCount({4, -1, -2}), 2);
}

TEST(CtcDPAlgorithm, OneTokenPeakKeepsItsFramesThroughTheFollowingBlank) {
  std::vector<float> token(10, -20.0f);
  token[5] = 0.0f;
  const DpFrames frames = dpTokenFrames(token, 0.0f);
  const auto tables = CtcDPAlgorithm::fillTable(frames, {0}, 1);
  // Before the peak at frame 5 the best alignment spends one frame on the token, at -20, and
  // covers the rest with blanks at 0, so the cost does not grow with the row.
  for (std::size_t row = 1; row <= 5; ++row) EXPECT_EQ(tables.scores[row][1], -20.0f) << row;
  for (std::size_t row = 6; row <= 10; ++row) EXPECT_EQ(tables.scores[row][1], 0.0f) << row;
  // Rows 6 to 10 tie at 0 and the last one is the peak, yet the end is 6: the end frame marks
  // where the last token stops, not the blanks that follow it.
  EXPECT_EQ(CtcDPAlgorithm::findOccurrences(frames, {0}, true, 1, -15.0f), (std::vector<DpOccurrence>{{0.0f, 5, 6}}));
  // A score equal to the minimum qualifies; one above it finds nothing.
  EXPECT_EQ(CtcDPAlgorithm::findOccurrences(frames, {0}, true, 1, 0.0f).size(), 1u);
  EXPECT_TRUE(CtcDPAlgorithm::findOccurrences(frames, {0}, true, 1, 0.001f).empty());
}

TEST(CtcDPAlgorithm, RepeatedTokensNeedABlankBetweenThem) {
  // Values: token 0, token 1, blank 2.
  const DpFrames twoFrames{{0.0f, 0.0f, -20.0f}, {0.0f, 0.0f, -20.0f}};
  // Two equal tokens need three frames, token, blank, token, so two frames cannot hold them even
  // with a very low minimum.
  EXPECT_TRUE(CtcDPAlgorithm::findOccurrences(twoFrames, {0, 0}, false, 2, -100.0f).empty());
  // Different tokens may follow each other directly, so the same two frames are enough here.
  EXPECT_EQ(CtcDPAlgorithm::findOccurrences(twoFrames, {0, 1}, false, 2, -100.0f),
            (std::vector<DpOccurrence>{{0.0f, 0, 2}}));
  // The middle frame makes the blank free, which gives the path 0, blank, 0 a total of 0 over
  // frames 0 to 2.
  const DpFrames withBlank{{0.0f, -9.0f, -20.0f}, {-9.0f, -9.0f, 0.0f}, {0.0f, -9.0f, -20.0f}};
  EXPECT_EQ(CtcDPAlgorithm::findOccurrences(withBlank, {0, 0}, false, 2, -100.0f),
            (std::vector<DpOccurrence>{{0.0f, 0, 3}}));
}

TEST(CtcDPAlgorithm, AWildcardAbsorbsFramesForFreeAndItsBlanksMayBeSkipped) {
  // Values: token 0, token 1, blank 2; the middle frames favour nothing.
  const DpFrames frames{{0.0f, -20.0f, -20.0f},
                      {-20.0f, -20.0f, -20.0f},
                      {-20.0f, -20.0f, -20.0f},
                      {-20.0f, -20.0f, -20.0f},
                      {-20.0f, 0.0f, -20.0f}};
  // Token 0 takes frame 0, the wildcard frames 1 to 3, and token 1 frame 4. A blank costs 20 in
  // these frames, so a score of 0 shows that both blanks beside the wildcard were skipped.
  EXPECT_EQ(CtcDPAlgorithm::findOccurrences(frames, {0, -1, 1}, true, 2, -1.0f),
            (std::vector<DpOccurrence>{{0.0f, 0, 5}}));
  // Only a wildcard: norm 1 and every row from N on scores 0; of the
  // plateau only its last row qualifies. Two wildcards need a blank
  // between them, free here as the blank lies outside the rows.
  const auto tables = CtcDPAlgorithm::fillTable(frames, {-1}, 2);
  for (std::size_t row = 1; row <= 5; ++row) EXPECT_EQ(tables.scores[row][1], 0.0f) << row;
  EXPECT_EQ(CtcDPAlgorithm::findOccurrences(frames, {-1}, true, 2, -1.0f), (std::vector<DpOccurrence>{{0.0f, 0, 5}}));
  const auto pair = CtcDPAlgorithm::fillTable(frames, {-1, -1}, 9);
  // Wildcard, blank, wildcard needs three frames, so row 2 is still unreachable and row 3 is the
  // first that scores.
  EXPECT_EQ(pair.scores[2][2], CtcDPAlgorithm::minScore);
  for (std::size_t row = 3; row <= 5; ++row) EXPECT_EQ(pair.scores[row][2], 0.0f) << row;
}

TEST(CtcDPAlgorithm, ShortInputsAndOutOfRowIdsFindNothingOrCostNothing) {
  const DpFrames one{{0.0f, 0.0f}};
  // The minimum of -1e30 lets through practically any real score but still lies above minScore, so
  // an unreachable result cannot slip past it.
  EXPECT_TRUE(CtcDPAlgorithm::findOccurrences(one, {0, 0}, true, 1, -1e30f).empty());
  EXPECT_TRUE(CtcDPAlgorithm::findOccurrences({}, {0}, true, 1, -1e30f).empty());
  EXPECT_TRUE(CtcDPAlgorithm::findOccurrences(one, {}, true, 1, -1e30f).empty());
  // A token outside the row is unreachable; a blank outside it costs 0.
  const auto outside = CtcDPAlgorithm::fillTable(one, {5}, 1);
  EXPECT_EQ(outside.scores[1][1], CtcDPAlgorithm::minScore);
  const DpFrames frames = dpTokenFrames({-3.0f, -20.0f}, -7.0f);
  const auto freeBlank = CtcDPAlgorithm::fillTable(frames, {0}, 9);
  // Token 0 on frame 0 costs 3 and the blank on frame 1 is free, giving -3. With blank id 1 the
  // same path would cost 3 + 7 and score -10.
  EXPECT_EQ(freeBlank.scores[2][1], -3.0f);
  EXPECT_EQ(freeBlank.endFrames[2][1], 1);
}

TEST(CtcDPAlgorithm, OnlyTheLastRowOfAPlateauIsAPeak) {
  // Rows score -9, -5, -5: the second -5 is the peak, and it must reach
  // the minimum.
  const DpFrames frames = dpTokenFrames({-9.0f, -5.0f, -5.0f}, -50.0f);
  EXPECT_TRUE(CtcDPAlgorithm::findOccurrences(frames, {0}, false, 1, -4.0f).empty());
  EXPECT_EQ(CtcDPAlgorithm::findOccurrences(frames, {0}, false, 1, -6.0f), (std::vector<DpOccurrence>{{-5.0f, 2, 3}}));
}

TEST(CtcDPAlgorithm, SeparatePeaksStayApartWhenMerging) {
  // The rows score 0, -1, 0 and -1000, so rows 1 and 3 are peaks. Their spans leave frame 1
  // uncovered and do not touch, which is why merging changes nothing.
  const DpFrames frames = dpTokenFrames({0.0f, -1.0f, 0.0f, -1000.0f}, -1000.0f);
  const std::vector<DpOccurrence> expected{{0.0f, 0, 1}, {0.0f, 2, 3}};
  EXPECT_EQ(CtcDPAlgorithm::findOccurrences(frames, {0}, false, 1, -15.0f), expected);
  EXPECT_EQ(CtcDPAlgorithm::findOccurrences(frames, {0}, true, 1, -15.0f), expected);
}

TEST(CtcDPAlgorithm, TouchingSpansMergeUnderTheHigherScoresStart) {
  // Keyword {0, 1} (blank 2): tokens 0 then 1 on frames 0-1 and again on
  // frames 2-3, so the first span ends where the second starts.
  const auto framesWith = [](float first, float second) {
    return DpFrames{{0.0f, -20.0f, -20.0f}, {-20.0f, first, -20.0f}, {0.0f, -20.0f, -20.0f}, {-20.0f, second, -20.0f}};
  };
  struct TouchRow {
    float first;
    float second;
    DpOccurrence merged;
  };
  // The merged span ends at 4 in each row. Its start follows the better score, and the tie in the
  // first row keeps the earlier start.
  for (const TouchRow& row : {TouchRow{0.0f, 0.0f, {0.0f, 0, 4}}, TouchRow{0.0f, -2.0f, {0.0f, 0, 4}},
                              TouchRow{-2.0f, 0.0f, {0.0f, 2, 4}}}) {
    const DpFrames frames = framesWith(row.first, row.second);
    // Scores are divided by the two tokens of the keyword: a second token at -2 gives (0 - 2) / 2
    // = -1, above the minimum of -5.
    EXPECT_EQ(CtcDPAlgorithm::findOccurrences(frames, {0, 1}, false, 2, -5.0f),
              (std::vector<DpOccurrence>{{row.first / 2, 0, 2}, {row.second / 2, 2, 4}}))
        << row.first << " " << row.second;
    EXPECT_EQ(CtcDPAlgorithm::findOccurrences(frames, {0, 1}, true, 2, -5.0f), std::vector<DpOccurrence>{row.merged})
        << row.first << " " << row.second;
  }
}

TEST(CtcDPAlgorithm, WithoutAReachableRowOnlyTheLowestMinimumTakesTheFallback) {
  // Token 5 lies outside every row: every row stays unreachable, no row is
  // a peak, and the fallback yields row 0's frames when the minimum allows.
  const DpFrames frames = dpTokenFrames({0.0f, 0.0f, 0.0f}, 0.0f);
  EXPECT_EQ(CtcDPAlgorithm::findOccurrences(frames, {5}, true, 1, CtcDPAlgorithm::minScore),
            (std::vector<DpOccurrence>{{CtcDPAlgorithm::minScore, 0, 0}}));
  EXPECT_TRUE(CtcDPAlgorithm::findOccurrences(frames, {5}, true, 1, -1e30f).empty());
}

TEST(CtcDPAlgorithm, EveryRowMatchesTheBestPathFoundByEnumeration) {
  const korvello::Json reference =
      korvello::parseJson(korvello::readFileContents(std::string(KORVELLO_CTC_REFERENCE) + "/reference.json"));
  int cases = 0;
  for (const korvello::Json& entry : reference.at("alignment")) {
    const auto frames = entry.at("frames").get<DpFrames>();
    const auto keyword = entry.at("keyword").get<DpIds>();
    const auto tables = CtcDPAlgorithm::fillTable(frames, keyword, entry.at("blankId").get<std::int64_t>());
    const std::size_t n = keyword.size();
    for (std::size_t j = 1; j <= frames.size(); ++j) {
      // The reference has no entry for zero frames, so table row j pairs with entry j - 1. A null
      // entry marks a row no alignment reaches; otherwise it holds score, start and end.
      const korvello::Json& row = entry.at("rows").at(j - 1);
      if (row.is_null()) {
        EXPECT_EQ(tables.scores[j][n], CtcDPAlgorithm::minScore) << entry.dump() << " row " << j;
        continue;
      }
      EXPECT_NEAR(tables.scores[j][n], row.at(0).get<double>(), 1e-4) << entry.dump() << " row " << j;
      EXPECT_EQ(tables.startFrames[j][n], row.at(1).get<std::int64_t>()) << entry.dump() << " row " << j;
      EXPECT_EQ(tables.endFrames[j][n], row.at(2).get<std::int64_t>()) << entry.dump() << " row " << j;
    }
    ++cases;
  }
  // Without this count, an empty or shortened reference list would pass with nothing compared.
  EXPECT_EQ(cases, 200);
}

}  // namespace
}  // namespace sondrel
