// The window loop through the real feature extractor, audio encoder and
// text decoder over hand-made models: the spectrogram model turns a
// window's first sample (the audio's sample i is i / 2^21) into the number
// seek / 80,000, the encoder passes it on, and the scripted decoder model
// decodes the script of that number.
#include <gtest/gtest.h>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/lomarind/decoding/text_decoder.h"
#include "libs/lomarind/pipeline/transcribe_task.h"
#include "libs/lomarind/testing/scripted_text_decoder_model.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace lomarind {
namespace {

using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;
using testing::ScriptedStep;

// The scripts use two words, "Hello" (260) and "world" (265), and the end token that closes each
// script.
constexpr std::int64_t kLoopEot = 50257;
constexpr std::int64_t kLoopHello = 260;
constexpr std::int64_t kLoopWorld = 265;

ScriptedStep loopStep(std::int64_t token) { return {token, 30}; }
// Token 50364 is time 0.00 and each further one adds 0.02 s, so loopTime(250) is 5 s, or 80,000
// samples.
ScriptedStep loopTime(std::int64_t k) { return {50364 + k, 30}; }

// round(first sample × 2^21 / 80,000) in every element of [1, 80, 1, 3000].
OnnxModelSpec windowNumberMelSpec() {
  OnnxModelSpec spec;
  spec.inputs = {{"audio", OnnxType::float32, {480000}}};
  // Slice takes its starts, ends and axes as tensors, so "zero" serves as both the start and the
  // axis.
  spec.initializers = {{"zero", OnnxType::int64, {1}, {}, {0}},
                       {"one", OnnxType::int64, {1}, {}, {1}},
                       {"perWindow", OnnxType::float32, {1}, {2097152.0f / 80000.0f}, {}},
                       {"half", OnnxType::float32, {1}, {0.5f}, {}},
                       {"shape", OnnxType::int64, {4}, {}, {1, 80, 1, 3000}}};
  // Adding a half before Floor rounds to the nearest number. At seek 320,000 the first sample is
  // 0.152587890625, and times 26.2144 that is 4; a product slightly below 4 through float rounding
  // would otherwise become 3. Cast type 10 is ONNX's float16.
  spec.nodes = {{"Slice", {"audio", "zero", "one", "zero"}, {"first"}, {}},
                {"Mul", {"first", "perWindow"}, {"scaled"}, {}},
                {"Add", {"scaled", "half"}, {"shifted"}, {}},
                {"Floor", {"shifted"}, {"number"}, {}},
                {"Cast", {"number"}, {"number16"}, {{"to", 10}}},
                {"Expand", {"number16", "shape"}, {"melspectrogram_features"}, {}}};
  spec.outputs = {{"melspectrogram_features", OnnxType::float16, {1, 80, 1, 3000}}};
  return spec;
}

// The first two bands of the first 1,500 frames: [1, 2, 1, 1500].
OnnxModelSpec passingEncoderSpec() {
  OnnxModelSpec spec;
  spec.inputs = {{"melspectrogram_features", OnnxType::float16, {1, 80, 1, 3000}}};
  spec.initializers = {{"starts", OnnxType::int64, {2}, {}, {0, 0}},
                       {"ends", OnnxType::int64, {2}, {}, {2, 1500}},
                       {"axes", OnnxType::int64, {2}, {}, {1, 3}}};
  // Each element holds the same number, so cutting bands and frames away loses nothing and only
  // gives the shape the decoder expects.
  spec.nodes = {{"Slice", {"melspectrogram_features", "starts", "ends", "axes"}, {"encoder_output_embeds"}, {}}};
  spec.outputs = {{"encoder_output_embeds", OnnxType::float16, {1, 2, 1, 1500}}};
  return spec;
}

TEST(TranscribeTaskEndToEndTest, SeventyFiveSecondsThroughTheModelStages) {
  const auto scratch = korvello::PrivateScratchDirectory::create("lomarind-loop-models");
  const std::filesystem::path root(scratch.path());
  const auto folder = testing::writeWhisperTokenizerFolder(root / "tokenizer");
  const auto tokenizer = testing::loadWhisperTokenizer(folder);

  // Script n decodes the window at seek 80,000 n; its first step is the
  // prediction after the start of transcript, which the prompt's <|0.00|> stands for.
  std::vector<testing::DecoderScript> scripts(11);
  const ScriptedStep h = loopStep(kLoopHello), w = loopStep(kLoopWorld), eot = loopStep(kLoopEot);
  // The scripts form a chain: each one's seek selects the next. 0 + 80,000 leads to number 1,
  // 80,000 + 240,000 = 320,000 to number 4, and 320,000 + 480,000 = 800,000 to number 10, which
  // has 400,000 samples left.
  scripts[0] = {h, h, loopTime(100), loopTime(100), w, loopTime(250), eot};  // seek + 5 s
  scripts[1] = {h, w, loopTime(500), loopTime(500), h, loopTime(750), eot};  // seek + 15 s
  scripts[4] = {h, h, w, loopTime(1000), eot};                               // no pair: seek + 30 s
  scripts[10] = {h, w, eot};                                                 // the last 25 s
  testing::writeScriptedTextDecoderModel(root / "TextDecoder.mlmodelc", scripts);
  korvello::testing::writeCompiledModel(root / "MelSpectrogram.mlmodelc", windowNumberMelSpec());
  korvello::testing::writeCompiledModel(root / "AudioEncoder.mlmodelc", passingEncoderSpec());

  auto extractor = std::make_shared<FeatureExtractor>();
  auto encoder = std::make_shared<AudioEncoder>();
  auto decoder = std::make_shared<TextDecoder>();
  extractor->setModel(korvello::MLModel::load(root / "MelSpectrogram.mlmodelc"));
  encoder->setModel(korvello::MLModel::load(root / "AudioEncoder.mlmodelc"));
  decoder->setModel(korvello::MLModel::load(root / "TextDecoder.mlmodelc"));
  decoder->setTokenizer(tokenizer);

  std::vector<float> audio(1200000);
  // Dividing by a power of two is exact for these indices, so a window's first sample tells its
  // seek without error.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i) / 2097152.0f;
  auto progress = korvello::Progress::make(0);
  TranscribeTask task(TranscriptionTimings{}, progress, nullptr, encoder, extractor,
                      std::make_shared<SegmentSeeker>(), decoder, tokenizer);
  // The lambda refers to the task and the audio in this scope, which stay alive because the wait
  // blocks until the run is over.
  const auto result = korvello::testing::blockingWait(
      [&]() { return task.run(audio, DecodingOptions(), TranscriptionCallback{}); }, std::chrono::seconds(120));

  std::vector<std::int64_t> seeks;
  for (const auto& segment : result->segments()) seeks.push_back(segment.seek);
  // The first two windows each hold a pair of equal time tokens that splits them into two
  // segments; the other two give one segment each.
  EXPECT_EQ(seeks, (std::vector<std::int64_t>{0, 0, 80000, 80000, 320000, 800000}));
  // The first step of each script is replaced by the prompt, so the windows contribute Hello
  // world, world Hello, Hello world and world. Time and end tokens are left out.
  const std::vector<std::int64_t> textTokens = {kLoopHello, kLoopWorld, kLoopWorld, kLoopHello,
                                                kLoopHello, kLoopWorld, kLoopWorld};
  std::string expected = tokenizer->decode(textTokens);
  // The run trims its text, so the leading space from decoding the first word must go here too.
  expected.erase(0, expected.find_first_not_of(' '));
  EXPECT_EQ(result->text(), expected);
  // The literal text also catches a mistake in the tokenizer's decode, which would affect both
  // sides of the comparison above alike.
  EXPECT_EQ(result->text(), "Hello world world Hello Hello world world");
  EXPECT_EQ(task.timings().totalDecodingWindows, 4);
  EXPECT_EQ(task.timings().totalDecodingFallbacks, 0);
  // Without clip timestamps the single clip is the whole recording, so the finished progress
  // equals its sample count.
  EXPECT_EQ(progress->completedUnitCount(), 1200000);
}

}  // namespace
}  // namespace lomarind
