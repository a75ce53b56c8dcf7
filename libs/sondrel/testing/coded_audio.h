// Test support: tone-coded audio for the streaming recognizers' stand-in
// models. The generators write their tone table as "tones.json" beside the
// models (testdata/tools/tone_model_helpers.py holds it once): 16 tones,
// each at the centre of a mel bin of the library's 128-bin front end, plus a
// marker tone on a bin of its own that chosen models fail on. A stand-in
// hears code k where tone k fills its frame.
//
//   auto table = sondrel::testing::loadToneTable(modelsRoot / "tones.json");
//   std::vector<float> audio;
//   sondrel::testing::appendCoded(audio, table, 3, 1280);                   // code 3 for 80 ms
//   sondrel::testing::appendCoded(audio, table, sondrel::testing::kCodedSilence, 640);
//   auto frames = sondrel::testing::codedFrames(table, {{0, kCodedSilence, 5}}, 1280);
//   auto levels = sondrel::testing::dcCodedFrames({{9, 0, 10}}, 960);       // levels 9, 0, 10
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace sondrel::testing {

// Codes that are not tones.
inline constexpr int kCodedSilence = -1;
inline constexpr int kCodedMarker = -2;

struct ToneTable {
  double sampleRate = 0;
  double amplitude = 0;
  std::vector<double> frequencies;    // Hz, by code
  std::vector<std::int64_t> melBins;  // the mel bin each code lights, by code
  double markerFrequency = 0;
  std::int64_t markerMelBin = 0;

  int codeCount() const { return static_cast<int>(frequencies.size()); }
};

// Reads a tone table: `path` is "tones.json" itself or the folder holding
// it. Throws korvello::JsonError for a malformed table (codes out of order,
// a missing key, a frequency at or above half the sample rate) and the
// file layer's error for an unreadable file.
ToneTable loadToneTable(const std::filesystem::path& path);

// Appends `count` samples holding `code` (a tone code, kCodedSilence or
// kCodedMarker) at the table's amplitude. A tone's phase follows the
// sample's position in `samples`, so two spans of one tone in a row join
// without a seam. Throws std::out_of_range for an unknown code.
void appendCoded(std::vector<float>& samples, const ToneTable& table, int code, std::int64_t count);

// Audio of frames of `frameSamples` samples each, frame i holding
// frameCodes[i].
std::vector<float> codedFrames(const ToneTable& table, std::span<const int> frameCodes, std::int64_t frameSamples);

// DC-coded audio for stand-ins that read a frame's mean: frame i of
// `frameSamples` samples holds the constant levels[i] / 256.
std::vector<float> dcCodedFrames(std::span<const int> levels, std::int64_t frameSamples);

}  // namespace sondrel::testing
