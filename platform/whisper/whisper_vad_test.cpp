/*
 * Runs the detector through its C interface with a real Silero model: on synthesized speech, on
 * silence and a pure tone, and with bad arguments and model files. The fixture loads the model for
 * each test and frees it afterwards, while `detect` turns the C result into a list in seconds. The
 * speech test needs the espeak-ng and sox programs, and it bounds the times loosely instead of
 * comparing exact values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "core/testing/capturing_log_sink.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"
#include "platform/whisper/whisper.h"
#include "platform/whisper/whisper_test_support.h"

namespace korvello::whisper {
namespace {

struct Segments {
  std::vector<std::pair<float, float>> list;  // seconds
};

// Frees the C result before returning. A null result fails the test without ending it, hence the
// check of `s` in the loop, and yields an empty list.
Segments detect(whisper_vad_context* vad, const std::vector<float>& samples,
                whisper_vad_params params = whisper_vad_default_params()) {
  whisper_vad_segments* s =
      whisper_vad_segments_from_samples(vad, params, samples.data(), static_cast<int>(samples.size()));
  EXPECT_NE(s, nullptr);
  Segments out;
  for (int i = 0; s && i < whisper_vad_segments_n_segments(s); ++i) {
    out.list.emplace_back(whisper_vad_segments_get_segment_t0(s, i) / 100.0f,
                          whisper_vad_segments_get_segment_t1(s, i) / 100.0f);
  }
  whisper_vad_free_segments(s);
  return out;
}

class SileroTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto params = whisper_vad_default_context_params();
    params.n_threads = 1;
    vad_ = whisper_vad_init_from_file_with_params(KORVELLO_SILERO_MODEL, params);
    ASSERT_NE(vad_, nullptr) << "run setup/hooks/onnxruntime.sh";
  }
  // Runs even when SetUp fails its assertion, so `vad_` may be null here; deleting null does
  // nothing.
  void TearDown() override { whisper_vad_free(vad_); }

  whisper_vad_context* vad_ = nullptr;
  test::TempDir dir_;
};

TEST_F(SileroTest, FindsSpokenWordsBetweenSilences) {
  // One second of silence, a spoken sentence, two seconds of silence.
  const std::string wav = dir_.file("speech.wav"), raw = dir_.file("speech.raw");
  test::run("espeak-ng -w " + wav + " 'The meeting starts at nine. Please bring the quarterly report.'");
  // Converts to the 16 kHz mono floats the detector takes; `pad 1 2` adds the silence before and
  // after.
  test::run("sox " + wav + " -r 16000 -c 1 -e floating-point -b 32 -t raw " + raw + " pad 1 2");
  const auto samples = test::readFloats(raw);
  const float seconds = static_cast<float>(samples.size()) / 16000.0f;

  const Segments found = detect(vad_, samples);
  ASSERT_FALSE(found.list.empty());
  float speech = 0;
  float previousEnd = 0;
  for (auto [t0, t1] : found.list) {
    EXPECT_LT(t0, t1);
    // Segments come in order and may touch but not overlap.
    EXPECT_GE(t0, previousEnd);
    previousEnd = t1;
    speech += t1 - t0;
  }
  EXPECT_GT(found.list.front().first, 0.7f);   // the leading second is silent
  EXPECT_LT(found.list.back().second, seconds - 1.5f);  // so are the last two
  EXPECT_GT(speech, 1.5f);

  // A maximum speech length splits long speech.
  auto params = whisper_vad_default_params();
  // With 30 ms of padding a segment is at most 14848 + 960 = 15808 samples, or 0.988 s, so the
  // bound of 1.2 s leaves a margin.
  params.max_speech_duration_s = 1.0f;
  for (auto [t0, t1] : detect(vad_, samples, params).list) EXPECT_LE(t1 - t0, 1.2f);
}

TEST_F(SileroTest, FindsNothingInSilenceOrAPureTone) {
  std::vector<float> silence(16000 * 5, 0.0f);
  std::vector<float> tone(16000 * 5);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
  }
  EXPECT_TRUE(detect(vad_, silence).list.empty());
  EXPECT_TRUE(detect(vad_, tone).list.empty());
  // An empty vector may have a null data pointer; with a count of 0 that is still a valid call.
  EXPECT_TRUE(detect(vad_, {}).list.empty());
}

TEST_F(SileroTest, RefusesBadCallsAndBadModels) {
  testing::CapturingLogSink sink;
  float sample = 0;
  auto params = whisper_vad_default_params();
  // In turn: a negative count, a null buffer with a positive count, and no context.
  EXPECT_EQ(whisper_vad_segments_from_samples(vad_, params, &sample, -1), nullptr);
  EXPECT_EQ(whisper_vad_segments_from_samples(vad_, params, nullptr, 10), nullptr);
  EXPECT_EQ(whisper_vad_segments_from_samples(nullptr, params, &sample, 1), nullptr);
  EXPECT_EQ(whisper_vad_segments_n_segments(nullptr), 0);

  // Garbage, a truncated Silero file and a model with other features.
  std::ifstream in(KORVELLO_SILERO_MODEL, std::ios::binary);
  std::string silero((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(dir_.file("garbage.onnx"), std::ios::binary) << std::string(1000, '\x11');
  std::ofstream(dir_.file("truncated.onnx"), std::ios::binary) << silero.substr(0, silero.size() / 3);
  korvello::testing::OnnxModelSpec other;
  // This input has the expected name, type and rank (576 = 64 + 512), so the model is refused for
  // what it lacks, such as `state` and `sr`.
  other.inputs = {{"input", korvello::testing::OnnxType::float32, {int64_t{1}, int64_t{576}}}};
  other.outputs = {{"output", korvello::testing::OnnxType::float32, {int64_t{1}, int64_t{576}}}};
  other.nodes = {{"Identity", {"input"}, {"output"}, {}}};
  korvello::testing::writeCompiledModel(dir_.path() / "other.mlmodelc", other);
  for (const std::string& path : std::vector<std::string>{dir_.file("garbage.onnx"), dir_.file("truncated.onnx"), dir_.file("other.mlmodelc"),
                                 dir_.file("missing.onnx")}) {
    // Cleared so that the message found below comes from loading this path.
    sink.clear();
    EXPECT_EQ(whisper_vad_init_from_file_with_params(path.c_str(), whisper_vad_default_context_params()), nullptr)
        << path;
    EXPECT_TRUE(sink.contains(path, LogLevel::error)) << path;
  }
}

}  // namespace
}  // namespace korvello::whisper
