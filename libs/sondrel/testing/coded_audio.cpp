#include "libs/sondrel/testing/coded_audio.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "core/file_io.h"
#include "core/json.h"

namespace sondrel::testing {
namespace {

std::filesystem::path codedToneTableFile(const std::filesystem::path& path) {
  return std::filesystem::is_directory(path) ? path / "tones.json" : path;
}

// The comparisons are negated so that NaN is refused too. Both ends are excluded: at a sample rate
// of 16000, 0 and 8000 throw and 7999 passes.
void codedCheckFrequency(double frequency, double sampleRate, const std::string& what) {
  if (!(frequency > 0) || !(frequency < sampleRate / 2)) {
    throw korvello::JsonError(korvello::JsonError::Kind::invalidValue,
                              what + " frequency " + std::to_string(frequency) + " is not below half the sample rate");
  }
}

}  // namespace

ToneTable loadToneTable(const std::filesystem::path& path) {
  const korvello::Json document = korvello::parseJson(korvello::readFileContents(codedToneTableFile(path).string()));
  ToneTable table;
  table.sampleRate = korvello::requireDouble(document, "sample_rate");
  table.amplitude = korvello::requireDouble(document, "amplitude");
  // Checked before the tones and the marker, whose frequencies are compared with half of this
  // rate.
  if (!(table.sampleRate > 0)) {
    throw korvello::JsonError(korvello::JsonError::Kind::invalidValue, "sample_rate must be positive");
  }
  const korvello::Json& tones = korvello::requireMember(document, "tones");
  if (!tones.is_array()) throw korvello::JsonError(korvello::JsonError::Kind::wrongType, "tones must be an array");
  for (const korvello::Json& tone : tones) {
    const std::int64_t code = korvello::requireInt64(tone, "code");
    // A code must equal the number of tones read so far, which makes a tone's index in the vectors
    // its code. The sequences 1, or 0, 2, or 0, 0 all throw.
    if (code != static_cast<std::int64_t>(table.frequencies.size())) {
      throw korvello::JsonError(korvello::JsonError::Kind::invalidValue,
                                "tone code " + std::to_string(code) + " is out of order");
    }
    table.frequencies.push_back(korvello::requireDouble(tone, "frequency"));
    table.melBins.push_back(korvello::requireInt64(tone, "mel_bin"));
    codedCheckFrequency(table.frequencies.back(), table.sampleRate, "tone " + std::to_string(code));
  }
  const korvello::Json& marker = korvello::requireMember(document, "marker");
  table.markerFrequency = korvello::requireDouble(marker, "frequency");
  table.markerMelBin = korvello::requireInt64(marker, "mel_bin");
  codedCheckFrequency(table.markerFrequency, table.sampleRate, "marker");
  return table;
}

void appendCoded(std::vector<float>& samples, const ToneTable& table, int code, std::int64_t count) {
  // Returns before the code is looked at, so an unknown code with a count of 0 does not throw.
  if (count <= 0) return;
  const std::size_t start = samples.size();
  samples.resize(start + static_cast<std::size_t>(count), 0.0f);
  if (code == kCodedSilence) return;
  double frequency = 0;
  if (code == kCodedMarker) {
    frequency = table.markerFrequency;
  } else if (code >= 0 && code < table.codeCount()) {
    frequency = table.frequencies[static_cast<std::size_t>(code)];
  } else {
    // Takes back the growth above, so the caller's samples are unchanged when the exception
    // leaves.
    samples.resize(start);
    throw std::out_of_range("no tone has code " + std::to_string(code));
  }
  // The index counts from the start of the vector, not of this span. At 1000 Hz and 16000 samples
  // a second, sample 4 is a quarter cycle and gets the full amplitude, whichever call appends it.
  for (std::size_t i = start; i < samples.size(); ++i) {
    // Whole cycles are dropped before the sine, so long streams keep their precision.
    const double cycles = std::fmod(frequency * static_cast<double>(i) / table.sampleRate, 1.0);
    samples[i] = static_cast<float>(table.amplitude * std::sin(2 * std::numbers::pi * cycles));
  }
}

std::vector<float> codedFrames(const ToneTable& table, std::span<const int> frameCodes, std::int64_t frameSamples) {
  std::vector<float> samples;
  // A negative frame size is taken as 0, since the cast to size_t would otherwise ask for a huge
  // reserve.
  samples.reserve(frameCodes.size() * static_cast<std::size_t>(std::max<std::int64_t>(frameSamples, 0)));
  for (const int code : frameCodes) appendCoded(samples, table, code, frameSamples);
  return samples;
}

std::vector<float> dcCodedFrames(std::span<const int> levels, std::int64_t frameSamples) {
  std::vector<float> samples;
  samples.reserve(levels.size() * static_cast<std::size_t>(std::max<std::int64_t>(frameSamples, 0)));
  for (const int level : levels) {
    // Level 9 becomes 9 / 256 = 0.03515625; dividing by a power of two keeps such small levels
    // exact in float.
    samples.insert(samples.end(), static_cast<std::size_t>(std::max<std::int64_t>(frameSamples, 0)),
                   static_cast<float>(level) / 256.0f);
  }
  return samples;
}

}  // namespace sondrel::testing
