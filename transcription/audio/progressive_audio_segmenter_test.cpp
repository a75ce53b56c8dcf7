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
      // Shorter than 0.8 s: a gap between words, taken when no pause is there.
      {"pause of 12,799", loudWithSilence(480000, {{400000, 400000 + 12799}}), 400000 + 6399},
      {"pause of 12,800", loudWithSilence(480000, {{400000, 400000 + 12800}}), 400000 + 6400},
      {"pause before the region", loudWithSilence(480000, {{300000, 340000}}), 320000 + (340000 - 320000) / 2},
      {"pause ending at 30 s", loudWithSilence(480000, {{460000, 480000}}), 470000},
      {"gap of 0.2 s", loudWithSilence(480000, {{400000, 403200}}), 401600},
      {"longest gap", loudWithSilence(480000, {{330000, 336000}, {400000, 403200}}), 333000},
      // No gap in the last 10 s: the latest pause that sound leads into
      // earlier, as after a word before a 7 s pause; one that opens the
      // fragment ends nothing.
      {"pause earlier only", loudWithSilence(480000, {{100000, 212000}, {250000, 270000}}), 260000},
      {"pause earlier before a gap of 0.19 s", loudWithSilence(480000, {{100000, 200000}, {400000, 403039}}), 150000},
      {"opening pause", loudWithSilence(480000, {{0, 200000}}), 480000},
      // Nothing silent: after the quietest window, not inside the loud audio.
      {"quieter stretch", [] {
         std::vector<float> samples = loudWithSilence(480000, {});
         std::fill(samples.begin() + 400000, samples.begin() + 401000, 0.05f);
         return samples;
       }(), 401000},
      {"beyond 480,000 ignored", loudWithSilence(600000, {{400000, 420000}, {480000, 600000}}), 410000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressiveAudioSegmenter{}.nextFragmentLength(c.samples), c.cut) << c.name;
  }
}

}  // namespace
}  // namespace korvello
