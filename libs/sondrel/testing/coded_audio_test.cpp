/*
 * Checks the tone-coded audio from both ends: that the table file is read and refused as promised,
 * and that the samples made from it mean the intended code to the mel front end. The signal tests
 * read the table in the models folder, while the malformed ones are written to a scratch folder
 * that is made and removed around each test. The tone tests compare samples exactly, which works
 * because a tone's phase depends on its position in the vector alone.
 */
#include "libs/sondrel/testing/coded_audio.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/json.h"
#include "libs/sondrel/audio/audio_mel_frontend.h"

namespace sondrel::testing {
namespace {

const std::filesystem::path kCodedAudioModels{KORVELLO_STREAMING_MODELS};

class CodedAudioTest : public ::testing::Test {
protected:
  // The process id keeps test processes running at the same time out of each other's folder, which
  // matters because TearDown deletes it whole.
  std::filesystem::path scratch_ = std::filesystem::temp_directory_path() /
                                   ("coded-audio-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(scratch_); }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  // Each call writes the same file name, so a returned path must be loaded before the next call
  // replaces its text.
  std::filesystem::path writeTable(const std::string& text) {
    const auto file = scratch_ / "tones.json";
    korvello::writeFileContents(file.string(), text);
    return file;
  }
};

// Every tone, written at the table's amplitude and heard through the
// streaming recognizers' mel front end, lights its own bin and leaves every
// other tone's bin far below; silence sits at the floor.
TEST_F(CodedAudioTest, EachToneLightsOnlyItsMelBin) {
  const ToneTable table = loadToneTable(kCodedAudioModels);  // the folder finds "tones.json"
  ASSERT_EQ(table.codeCount(), 16);
  for (int k = 1; k < table.codeCount(); ++k) EXPECT_EQ(table.melBins[k] - table.melBins[k - 1], 8);
  AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f, AudioMelSpectrogram::LogFloorMode::additive,
                          false);
  std::vector<std::int64_t> bins = table.melBins;
  bins.push_back(table.markerMelBin);
  // Runs from -2, the marker, through -1, silence, to the last tone, 15.
  for (int code = kCodedMarker; code < table.codeCount(); ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    std::vector<float> audio;
    appendCoded(audio, table, code, 4800);
    const auto result = mel.computeFlat(audio, 0.0f);
    // The flat result holds all frames of bin 0, then all frames of bin 1, so a step of one bin is
    // numFrames values.
    const auto at = [&](std::int64_t bin, std::int64_t frame) {
      return result.mel[static_cast<std::size_t>(bin * result.numFrames + frame)];
    };
    for (std::int64_t frame = 3; frame + 3 < result.melLength; ++frame) {  // away from the edges
      if (code == kCodedSilence) {
        // The floor is added before the logarithm, so zero energy gives log(2^-24), about -16.64,
        // rather than minus infinity.
        for (const auto bin : bins) EXPECT_NEAR(at(bin, frame), std::log(0x1p-24f), 1e-4);
        continue;
      }
      const std::int64_t own = code == kCodedMarker ? table.markerMelBin : table.melBins[static_cast<std::size_t>(code)];
      for (const auto bin : bins) {
        // The values are natural logarithms, so a gap of 8.5 means the tone's own bin holds about
        // 4900 times as much as the other.
        if (bin != own) EXPECT_GT(at(own, frame) - at(bin, frame), 8.5) << "bin " << bin << " frame " << frame;
      }
    }
  }
}

TEST_F(CodedAudioTest, SpansOfOneToneJoinWithoutASeamAndFramesFollowTheirCodes) {
  const ToneTable table = loadToneTable(kCodedAudioModels / "tones.json");
  std::vector<float> whole;
  appendCoded(whole, table, 4, 1000);
  std::vector<float> pieces;
  appendCoded(pieces, table, 4, 333);
  appendCoded(pieces, table, 4, 667);
  // Sample 333, the first of the second piece, is computed from index 333 just as in the whole
  // span, so exact equality holds.
  EXPECT_EQ(pieces, whole);

  const std::vector<int> codes{kCodedSilence, 2, kCodedMarker};
  const auto frames = codedFrames(table, codes, 100);
  ASSERT_EQ(frames.size(), 300u);
  EXPECT_EQ(std::vector<float>(frames.begin(), frames.begin() + 100), std::vector<float>(100, 0.0f));
  // The leading 100 zeros stand where the silent frame is, so that code 2 starts at index 100 and
  // gets the same phase as in the frames.
  std::vector<float> expected(100, 0.0f);
  appendCoded(expected, table, 2, 100);
  appendCoded(expected, table, kCodedMarker, 100);
  EXPECT_EQ(frames, expected);
  float peak = 0;
  for (const float s : frames) peak = std::max(peak, std::abs(s));
  EXPECT_NEAR(peak, table.amplitude, 0.01);
}

TEST_F(CodedAudioTest, UnknownCodeThrowsAndLeavesTheSamples) {
  const ToneTable table = loadToneTable(kCodedAudioModels);
  std::vector<float> samples(10, 0.5f);
  // With 16 tones the codes end at 15, and the marker is -2, so 16 and -3 are the nearest unknown
  // codes on either side.
  EXPECT_THROW(appendCoded(samples, table, 16, 100), std::out_of_range);
  EXPECT_THROW(appendCoded(samples, table, -3, 100), std::out_of_range);
  EXPECT_EQ(samples, std::vector<float>(10, 0.5f));
}

TEST_F(CodedAudioTest, MalformedTablesAreRefused) {
  const std::string marker = R"("marker": {"mel_bin": 126, "frequency": 7000})";
  // In order: codes that start at 1, a tone at exactly half the sample rate, no marker, a sample
  // rate of 0, tones that are an object, and text that is not JSON.
  const std::vector<std::string> tables{
      R"({"sample_rate": 16000, "amplitude": 0.3, "tones": [{"code": 1, "mel_bin": 2, "frequency": 100}], )" + marker + "}",
      R"({"sample_rate": 16000, "amplitude": 0.3, "tones": [{"code": 0, "mel_bin": 2, "frequency": 8000}], )" + marker + "}",
      R"({"sample_rate": 16000, "amplitude": 0.3, "tones": [{"code": 0, "mel_bin": 2, "frequency": 100}]})",
      R"({"sample_rate": 0, "amplitude": 0.3, "tones": [], )" + marker + "}",
      R"({"sample_rate": 16000, "amplitude": 0.3, "tones": {}, )" + marker + "}",
      "not json",
  };
  for (const auto& text : tables) {
    SCOPED_TRACE(text);
    EXPECT_THROW(loadToneTable(writeTable(text)), korvello::JsonError);
  }
  // The same marker and layout load once the values are valid, so the refusals above come from the
  // fault in each table.
  const auto good = loadToneTable(writeTable(
      R"({"sample_rate": 16000, "amplitude": 0.25, "tones": [{"code": 0, "mel_bin": 2, "frequency": 100}], )" + marker +
      "}"));
  EXPECT_EQ(good.frequencies, std::vector<double>{100});
  EXPECT_EQ(good.markerMelBin, 126);
  EXPECT_DOUBLE_EQ(good.amplitude, 0.25);
}

}  // namespace
}  // namespace sondrel::testing
