/*
 * Checks the filter, merge and cut rules of `normalizeSpeechIntervals` in two ways. A table pairs
 * hand-written inputs with exact results, then 500 rounds of random input check that a second pass
 * changes nothing and that the pieces keep to the limit.
 */
#include "transcription/whisper/speech_interval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace korvello {
namespace {

using Intervals = std::vector<SpeechInterval>;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(NormalizeSpeechIntervals, Table) {
  struct Case {
    const char* name;
    Intervals input;
    double maximumLength;
    Intervals expected;
  };
  // In "overlap then cut", {0, 10} and {9.5, 40} merge into {0, 40}, which a limit of 30 cuts at
  // 30; {40, 45} only touches and stays apart. Doubles near 1e17 lie 16 apart, so adding 1 to that
  // start gives the start back.
  const Case cases[] = {
      {"touching stay apart", {{0, 5}, {5, 8}}, 30, {{0, 5}, {5, 8}}},
      {"overlap merges", {{4.9, 8}, {0, 5}}, 30, {{0, 8}}},
      {"contained interval", {{0, 10}, {2, 3}}, 30, {{0, 10}}},
      {"overlap then cut", {{0, 10}, {9.5, 40}, {40, 45}}, 30, {{0, 30}, {30, 40}, {40, 45}}},
      {"long interval cut", {{0, 75}}, 30, {{0, 30}, {30, 60}, {60, 75}}},
      {"invalid dropped", {{3, 3}, {-1, 2}, {1, inf}, {nan, 4}, {5, 4}, {6, 7}}, 30, {{6, 7}}},
      {"zero length limit", {{0, 5}}, 0, {}},
      {"infinite limit", {{0, 5}}, inf, {}},
      {"not-a-number limit", {{0, 5}}, nan, {}},
      {"empty", {}, 30, {}},
      // A piece length the start cannot grow by would never end the cut.
      {"length below the start's precision", {{1e17, 1e17 + 64}}, 1, {{1e17, 1e17 + 64}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizeSpeechIntervals(c.input, c.maximumLength), c.expected) << c.name;
  }
}

// Normalizing a result again changes nothing, whatever the input.
TEST(NormalizeSpeechIntervals, IsIdempotent) {
  std::mt19937 random(7);
  // The ranges reach below zero on purpose, so some intervals have a negative start or no length
  // and must be dropped.
  std::uniform_real_distribution<double> start(-5, 200);
  std::uniform_real_distribution<double> length(-1, 70);
  for (int round = 0; round < 500; ++round) {
    Intervals input;
    int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      double s = start(random);
      input.push_back({s, s + length(random)});
    }
    double limit = round % 2 == 0 ? 30 : 7.3;
    Intervals once = normalizeSpeechIntervals(input, limit);
    EXPECT_EQ(normalizeSpeechIntervals(once, limit), once) << "round " << round;
    for (const SpeechInterval& piece : once) {
      // A cut end is a rounded sum of start and limit, so the difference can exceed the limit by a
      // rounding error.
      EXPECT_LE(piece.endTime - piece.startTime, limit + 1e-9);
      EXPECT_LT(piece.startTime, piece.endTime);
    }
  }
}

}  // namespace
}  // namespace korvello
