#include "transcription/audio/progressive_audio_segmenter.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvello {
namespace {

// Loud everywhere except the given silent sample ranges.
std::vector<float> loudWithSilence(std::size_t count, std::vector<std::pair<std::size_t, std::size_t>> silences) {
  std::vector<float> samples(count, 0.5f);
  for (auto [from, to] : silences) std::fill(samples.begin() + from, samples.begin() + to, 0.0f);
  return samples;
}

TEST(ProgressiveAudioSegmenterTest, CutsInTheMiddleOfTheLongestLatestPause) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::optional<std::int64_t> cut;
  };
  std::vector<Case> cases = {
      {"too short", std::vector<float>(479999, 0.0f), std::nullopt},
      {"loud throughout", loudWithSilence(480000, {}), 480000},
      {"all silent", std::vector<float>(480000, 0.0f), 400000},
      // Two equal pauses: the later one wins.
      {"equal pauses", loudWithSilence(480000, {{330000, 350000}, {400000, 420000}}), 410000},
      {"longer earlier pause", loudWithSilence(480000, {{330000, 360000}, {400000, 420000}}), 345000},
      // Against loud audio only windows wholly inside the silence are silent,
      // so the pause is exactly the silent stretch.
      {"pause of 12,799", loudWithSilence(480000, {{400000, 400000 + 12799}}), 480000},
      {"pause of 12,800", loudWithSilence(480000, {{400000, 400000 + 12800}}), 400000 + 6400},
      {"pause before the region", loudWithSilence(480000, {{300000, 340000}}), 320000 + (340000 - 320000) / 2},
      {"pause ending at 30 s", loudWithSilence(480000, {{460000, 480000}}), 470000},
      {"beyond 480,000 ignored", loudWithSilence(600000, {{400000, 420000}, {480000, 600000}}), 410000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressiveAudioSegmenter{}.nextFragmentLength(c.samples), c.cut) << c.name;
  }
}

}  // namespace
}  // namespace korvello
