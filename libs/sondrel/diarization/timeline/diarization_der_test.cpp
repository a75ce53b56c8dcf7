/*
 * Checks the diarization error rate in four ways: a table of small cases worked by hand, the
 * collar, the refusal of bad arguments, and random cases against a brute-force search. The hand
 * cases pin seconds and mapping as well as the rate, while the random ones compare the rate alone.
 * The tests share no state, so they can run in any order. The random test draws a fresh seed on
 * each run.
 */
#include "libs/sondrel/diarization/timeline/diarization_der.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <random>

namespace sondrel {
namespace {

using DerList = std::vector<DERSpeakerSegment>;

TEST(DiarizationDER, Rows) {
  struct DerRow {
    const char* name;
    DerList ref, hyp;
    double frameStep, collar;
    // Filled by position: der, confusion, falseAlarm, miss, totalRefSpeech, mapping. Reordering
    // the fields of DERResult would change what the rows expect without a compile error.
    DERResult expected;
  };
  // The rate is (confusion + falseAlarm + miss) / totalRefSpeech. Two speakers over the same
  // second count as 2 s of reference, so one hypothesis speaker misses 1 s and the rate is 0.5.
  // With no reference speech the rate stays 0 although 1 s of false alarm is reported.
  const DerRow rows[] = {
      {"identical with other labels", {{"a", 0, 1}, {"b", 1, 2}}, {{"x", 0, 1}, {"y", 1, 2}}, 0.1, 0,
       {0, 0, 0, 0, 2, {{"x", "a"}, {"y", "b"}}}},
      {"no reference", {}, {{"x", 0, 1}}, 0.1, 0, {0, 0, 1, 0, 0, {}}},
      {"a speaker never overlapping is unmapped", {{"a", 0, 1}}, {{"x", 0, 1}, {"y", 1, 2}}, 0.1, 0,
       {1, 0, 1, 0, 1, {{"x", "a"}}}},
      {"0.015 s covers frame 0 only", {{"a", 0, 0.015}}, {{"x", 0, 0.01}}, 0.01, 0, {0, 0, 0, 0, 0.01, {{"x", "a"}}}},
      {"an empty segment still extends the grid and takes part", {{"a", 0, 1}, {"b", 5, 5}}, {{"x", 0, 1}}, 0.1, 0,
       {0, 0, 0, 0, 1, {{"x", "a"}}}},
      {"two reference speakers in one frame", {{"a", 0, 1}, {"b", 0, 1}}, {{"x", 0, 1}}, 0.1, 0,
       {0.5, 0, 0, 1, 2, {{"x", "a"}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const DERResult result = DiarizationDER::compute(row.ref, row.hyp, row.frameStep, row.collar);
    EXPECT_NEAR(result.der, row.expected.der, 1e-9);
    EXPECT_NEAR(result.confusion, row.expected.confusion, 1e-9);
    EXPECT_NEAR(result.falseAlarm, row.expected.falseAlarm, 1e-9);
    EXPECT_NEAR(result.miss, row.expected.miss, 1e-9);
    EXPECT_NEAR(result.totalRefSpeech, row.expected.totalRefSpeech, 1e-9);
    EXPECT_EQ(result.mapping, row.expected.mapping);
  }
  // Two empty lists must give the default result exactly: a rate of 0 and not the NaN of 0 / 0.
  EXPECT_EQ(DiarizationDER::compute({}, {}, 0.1, 0), DERResult{});
}

// A collar of 0.5 s is the full width, 0.25 s on each side of a boundary, so around 2.0 s it
// covers 1.75 to 2.25 s.
TEST(DiarizationDER, CollarExcludesFramesAroundReferenceBoundaries) {
  // The boundary at 2.0 s excludes frames 175 to 224 and the one at 4.0 s
  // frames 375 onwards: frames 225 to 374 of the reference are scored.
  const DERResult result = DiarizationDER::compute({{"a", 2.0, 4.0}}, {}, 0.01, 0.5);
  EXPECT_NEAR(result.totalRefSpeech, (375 - 225) * 0.01, 1e-9);
  EXPECT_NEAR(result.miss, (375 - 225) * 0.01, 1e-9);
  // The reference start at 0 s is a boundary too: frames 0 to 24 drop out and 150 frames, 1.5 s,
  // are left to miss.
  const DERResult nothing = DiarizationDER::compute({{"a", 0, 2.0}}, {{"x", 1.75, 2.25}}, 0.01, 0.5);
  // Frames 175…224 are unscored: the hypothesis there costs nothing.
  EXPECT_NEAR(nothing.falseAlarm, 0, 1e-9);
  EXPECT_NEAR(nothing.miss, (175 - 25) * 0.01, 1e-9);
}

TEST(DiarizationDER, Refusals) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct RefusalRow {
    DerList ref;
    double frameStep, collar;
    const char* named;
  };
  // `named` must occur in the message, so a row fails if the wrong argument is blamed. The last
  // row asks for 2e6 / 0.01 = 2 * 10^8 frames, twice the limit.
  const RefusalRow rows[] = {
      {{}, 0, 0, "frameStep"},        {{}, -1, 0, "frameStep"},     {{}, nan, 0, "frameStep"},
      {{}, inf, 0, "frameStep"},      {{}, 0.01, nan, "collar"},     {{}, 0.01, -0.1, "collar"},
      {{{"a", 0, inf}}, 0.01, 0, "time"}, {{{"a", nan, 1}}, 0.01, 0, "time"}, {{{"a", 0, 2e6}}, 0.01, 0, "10^8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.named);
    try {
      (void)DiarizationDER::compute(row.ref, {}, row.frameStep, row.collar);
      ADD_FAILURE() << "computed";
    } catch (const DiarizationDERError& error) {
      EXPECT_EQ(error.domain(), "DiarizationDERError");
      EXPECT_EQ(error.code(), 0);
      EXPECT_NE(std::string(error.what()).find(row.named), std::string::npos) << error.what();
    }
  }
}

// With collar 0 the error equals the best of every label mapping.
TEST(DiarizationDER, MatchesTheBestMappingByBruteForce) {
  const auto seed = std::random_device{}();
  // Printed because a failing trial can be repeated only by putting the same seed in place of
  // random_device.
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  const auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const int nR = pick(1, 5);
    const int nH = pick(0, 5);
    constexpr int kFrames = 30;
    const auto makeList = [&](int labels, const char* prefix) {
      DerList list;
      // The bound is drawn again on each pass, which favours short lists; 8 segments is the most,
      // and zero labels give an empty list.
      for (int i = 0; i < pick(0, 8) && labels > 0; ++i) {
        const int start = pick(0, kFrames - 1);
        list.push_back({prefix + std::to_string(pick(0, labels - 1)), start * 1.0, (start + pick(1, 8)) * 1.0});
      }
      return list;
    };
    const DerList ref = makeList(nR, "r");
    const DerList hyp = makeList(nH, "h");
    const DERResult result = DiarizationDER::compute(ref, hyp, 1.0, 0);

    // Brute force over every injective mapping of hypothesis to reference labels.
    std::vector<std::string> refNames, hypNames;
    for (const auto& s : ref)
      if (std::ranges::find(refNames, s.speaker) == refNames.end()) refNames.push_back(s.speaker);
    for (const auto& s : hyp)
      if (std::ranges::find(hypNames, s.speaker) == hypNames.end()) hypNames.push_back(s.speaker);
    // A label counts once in a frame however many of its segments cover it.
    const auto activeIn = [](const DerList& list, const std::string& label, int f) {
      return std::ranges::any_of(list, [&](const DERSpeakerSegment& s) {
        return s.speaker == label && s.start <= f && f < s.end;
      });
    };
    const int grid = static_cast<int>(std::max({0.0, [&] {
      double m = 0;
      for (const auto* l : {&ref, &hyp})
        for (const auto& s : *l) m = std::max(m, s.end);
      return m;
    }()})) + 1;
    // Padding to the larger count lets a hypothesis label go unmapped: with 2 reference and 3
    // hypothesis labels, the one given index 2 has no partner. At most 5! = 120 orders are tried.
    const std::size_t n = std::max(refNames.size(), hypNames.size());
    std::vector<int> perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    double best = std::numeric_limits<double>::infinity();
    double totalRef = 0;
    do {
      double errors = 0;
      totalRef = 0;
      for (int f = 0; f < grid; ++f) {
        int nRf = 0, nHf = 0, correct = 0;
        for (const auto& r : refNames) nRf += activeIn(ref, r, f);
        for (std::size_t h = 0; h < hypNames.size(); ++h) {
          if (!activeIn(hyp, hypNames[h], f)) continue;
          ++nHf;
          const auto r = static_cast<std::size_t>(perm[h]);
          if (r < refNames.size() && activeIn(ref, refNames[r], f)) ++correct;
        }
        // Miss, false alarm and confusion in turn: 2 reference and 3 hypothesis speakers with 1
        // correct pair give 0 + 1 + (2 - 1) = 2.
        errors += std::max(0, nRf - nHf) + std::max(0, nHf - nRf) + std::min(nRf, nHf) - correct;
        totalRef += nRf;
      }
      best = std::min(best, errors);
    } while (std::next_permutation(perm.begin(), perm.end()));
    const double expected = totalRef > 0 ? best / totalRef : 0;
    ASSERT_NEAR(result.der, expected, 1e-12);
  }
}

}  // namespace
}  // namespace sondrel
