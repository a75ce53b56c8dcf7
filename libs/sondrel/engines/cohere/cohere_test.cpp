/*
 * Checks the recognizer one stage at a time and then whole: configuration values, spectrogram
 * arithmetic, model loading, detokenizing, the decoder loop, and transcription across overlapping
 * windows. The loop tests replace the model with a recording step that scores chosen ids and keeps
 * what it was fed, so prompts, masks and caches can be compared exactly. Loader tests write tiny
 * models to a scratch directory, while pipeline tests run models computed in code over audio with
 * a known transcript. Async calls are run to completion by a blocking wait, and failures are
 * compared by their full message. One immutable mel front end is shared between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/engines/cohere/cohere_asr_config.h"
#include "libs/sondrel/engines/cohere/cohere_decoder.h"
#include "libs/sondrel/engines/cohere/cohere_mel_features.h"
#include "libs/sondrel/engines/cohere/cohere_models.h"
#include "libs/sondrel/engines/cohere/cohere_pipeline.h"
#include "platform/accelerate/half.h"
#include "libs/sondrel/testing/cohere_test_models.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using CohereAsrConfig::Language;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::Task;
using korvello::testing::blockingWait;
using korvello::testing::OnnxType;
using Tokens = std::vector<std::int64_t>;

// Returned by value, so a test can change one field and build its own extractor without touching
// the shared one. The fields are positional: reordering them in Config would silently change every
// test that starts from here.
CohereMelSpectrogram::Config cohereTestConfig(std::int64_t nMels = 128) {
  return {16000, 400, 160, nMels, 0.0f, 8000.0f, 0.97f, 2.0f, 0x1p-24f, 1e-5f};
}

// Built on first use and then kept for the process, which spares each test the set-up. Sharing
// works because the object is const; a test needing other settings must construct its own.
const std::shared_ptr<const CohereMelSpectrogram>& cohereMel() {
  static const auto mel = std::make_shared<const CohereMelSpectrogram>(cohereTestConfig());
  return mel;
}

// Turns an expected failure into a string, so one comparison checks both that the call threw and
// what it said. Other exception types are not caught here and reach the test framework as failures
// of their own.
template <class Body>
std::string cohereFailure(Body body) {
  try {
    body();
  } catch (const CohereAsrError& error) {
    return error.what();
  }
  // Reached when the body returns normally; the text matches none of the expected messages, so a
  // missing throw shows up as a readable mismatch.
  return "no error";
}

TEST(CohereConfigTest, LanguagesPromptsAndErrors) {
  EXPECT_EQ(CohereAsrConfig::allLanguages().size(), 14u);
  for (Language language : CohereAsrConfig::allLanguages()) {
    const auto prompt = CohereAsrConfig::promptSequence(language);
    ASSERT_EQ(prompt.size(), 10u);
    // The language id fills two neighbouring prompt slots, 4 and 5. For English both hold 62, as
    // the full sequence below shows.
    EXPECT_EQ(prompt[4], CohereAsrConfig::tokenId(language));
    EXPECT_EQ(prompt[5], CohereAsrConfig::tokenId(language));
    EXPECT_EQ(CohereAsrConfig::languageFromRawValue(CohereAsrConfig::rawValue(language)), language);
  }
  EXPECT_EQ(CohereAsrConfig::promptSequence(Language::english), (Tokens{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13}));
  EXPECT_EQ(CohereAsrConfig::englishName(Language::korean), "Korean");
  EXPECT_EQ(CohereAsrConfig::tokenId(Language::spanish), 169);
  // Lookup is exact: upper case, an empty string and a region suffix give nullopt rather than a
  // nearest match.
  for (const char* wrong : {"EN", "", "en-US"}) EXPECT_EQ(CohereAsrConfig::languageFromRawValue(wrong), std::nullopt);
  struct CohereErrorCase {
    CohereAsrError error;
    CohereAsrError::Case errorCase;
    const char* description;
  };
  // Each factory puts a fixed prefix before its message, and the numeric code is the enum value
  // itself, so reordering the enum would change the codes callers see.
  for (const auto& c : {CohereErrorCase{CohereAsrError::modelNotFound("m"), CohereAsrError::Case::modelNotFound, "Model not found: m"},
                        CohereErrorCase{CohereAsrError::encodingFailed("e"), CohereAsrError::Case::encodingFailed, "Encoding failed: e"},
                        CohereErrorCase{CohereAsrError::decodingFailed("d"), CohereAsrError::Case::decodingFailed, "Decoding failed: d"},
                        CohereErrorCase{CohereAsrError::invalidInput("Audio too short to extract mel features"),
                                        CohereAsrError::Case::invalidInput,
                                        "Invalid input: Audio too short to extract mel features"},
                        CohereErrorCase{CohereAsrError::generationFailed("g"), CohereAsrError::Case::generationFailed, "Generation failed: g"}}) {
    EXPECT_EQ(c.error.errorCase(), c.errorCase);
    EXPECT_EQ(c.error.errorDescription(), c.description);
    EXPECT_EQ(c.error.code(), static_cast<int>(c.errorCase));
  }
  // The windowing depends on these sums: a hop of 30 s plus 5 s of overlap must equal the 35 s
  // window, and 35 × 16000 must equal 560000 samples. Changing one constant alone would leave gaps
  // or misjudge when audio needs a second window.
  EXPECT_EQ(CohereAsrConfig::chunkHopSeconds + CohereAsrConfig::chunkOverlapSeconds, CohereAsrConfig::maxAudioSeconds);
  EXPECT_EQ(CohereAsrConfig::maxSamples,
            static_cast<std::int64_t>(CohereAsrConfig::maxAudioSeconds) * CohereAsrConfig::sampleRate);
}

TEST(CohereMelTest, MatchesTheDoublePrecisionReference) {
  // The macro names a directory supplied by the build; its JSON holds the input audio along with
  // the expected spectrogram, so both always change together.
  const korvello::Json reference = korvello::parseJson(
      korvello::readFileContents((fs::path(KORVELLO_COHERE_MEL_REFERENCE) / "reference.json").string()));
  const auto audio = reference["audio"].get<std::vector<float>>();
  const auto expected = reference["mel"].get<std::vector<std::vector<float>>>();
  const auto output = cohereMel()->compute(audio);
  EXPECT_EQ(output.validFrames, reference["validFrames"].get<std::int64_t>());
  ASSERT_EQ(output.mel.size(), expected.size());
  float worst = 0.0f;
  for (std::size_t b = 0; b < expected.size(); ++b) {
    ASSERT_EQ(output.mel[b].size(), expected[b].size());
    // Keeps the largest absolute difference over all bands and frames, so one bound covers the
    // whole spectrogram. The size assertions come first because this indexing relies on equal
    // shapes.
    for (std::size_t t = 0; t < expected[b].size(); ++t) worst = std::max(worst, std::abs(output.mel[b][t] - expected[b][t]));
  }
  EXPECT_LT(worst, 1e-3f);
}

TEST(CohereMelTest, FrameCountsWindowAndEdgeCases) {
  // The transform size is the window length rounded up to a power of two: 400 gives 512, 512 stays
  // as it is, and 513 jumps to 1024.
  for (const auto& [win, nFFT] : {std::pair{400, 512}, std::pair{512, 512}, std::pair{513, 1024}}) {
    auto config = cohereTestConfig();
    config.winLength = win;
    EXPECT_EQ(CohereMelSpectrogram(config).nFFT(), nFFT) << win;
  }
  // A 400-sample window is centred in 512 slots, so it starts at (512 - 400) / 2 = 56 and ends at
  // 455. Being symmetric it is zero at both ends, which makes slot 57 the first positive one; a
  // periodic window would fail the check at 455.
  const auto& mel = *cohereMel();
  EXPECT_EQ(mel.paddedWindow()[55], 0.0f);
  EXPECT_EQ(mel.paddedWindow()[56], 0.0f);  // the symmetric window's first value, at offset 56
  EXPECT_GT(mel.paddedWindow()[57], 0.0f);
  EXPECT_EQ(mel.paddedWindow()[455], 0.0f);
  // Valid frames are whole hops of 160 samples, rounded down: 159 gives 0, 160 gives 1 and 16000
  // gives 100. A negative count is held at 0.
  for (const auto& [samples, valid] : {std::pair{-5, 0}, std::pair{0, 0}, std::pair{159, 0}, std::pair{160, 1},
                                       std::pair{16000, 100}}) {
    EXPECT_EQ(mel.validFrameCount(samples), valid) << samples;
  }
  std::vector<float> second(16000);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  const auto full = mel.compute(second);
  // One frame more than the valid count is produced, 16000 / 160 + 1 = 101. That last frame is
  // outside the valid range and must come out as zeros, which the loop below checks in every band.
  EXPECT_EQ(full.mel.front().size(), 101u);
  EXPECT_EQ(full.validFrames, 100);
  for (const auto& row : full.mel) EXPECT_EQ(row[100], 0.0f);

  // Empty audio still yields one zero frame per band, so callers can rely on non-empty rows, and
  // the valid count of 0 survives padding to 3500.
  const auto empty = mel.compute({});
  EXPECT_EQ(empty.validFrames, 0);
  for (const auto& row : empty.mel) EXPECT_EQ(row, std::vector<float>{0.0f});
  EXPECT_EQ(CohereMelSpectrogram::padOrTruncate(empty.mel, empty.validFrames, 3500).second, 0);

  // One sample: not pre-emphasised, and one frame is left unnormalised.
  auto plain = cohereTestConfig();
  plain.preemph = 0.0f;
  const std::vector<float> one = {0.5f};
  EXPECT_EQ(mel.compute(one).mel, CohereMelSpectrogram(plain).compute(one).mel);
  const std::vector<float> hop(160, 0.25f);
  // 160 samples make exactly one valid frame. Normalising it against its own mean would give 0, so
  // a value below -1 proves that the step is skipped.
  const auto single = mel.compute(hop);
  EXPECT_EQ(single.validFrames, 1);
  EXPECT_LT(single.mel[10][0], -1.0f);  // a log energy, not a z-score
  // A constant band: std 0, divided by the epsilon alone.
  const auto silent = mel.compute(std::vector<float>(1600, 0.0f));
  for (std::size_t t = 0; t < 10; ++t) EXPECT_EQ(silent.mel[5][t], 0.0f);
}

TEST(CohereMelTest, PaddingCuttingAndARefusedSetUp) {
  // Both the row width and the valid length are capped: 5000 frames of which 4000 are valid become
  // 3500 and 3500.
  const auto [cut, cutLength] =
      CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>>(2, std::vector<float>(5000, 1.0f)), 4000, 3500);
  EXPECT_EQ(cut[1].size(), 3500u);
  EXPECT_EQ(cutLength, 3500);
  const auto [padded, paddedLength] =
      CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>>(2, std::vector<float>(100, 1.0f)), 99, 3500);
  EXPECT_EQ(padded[0].size(), 3500u);
  // Padding starts at the row's real width, not at its valid length: frame 99 is kept although
  // only 99 frames count as valid, and zeros begin at frame 100.
  EXPECT_EQ(padded[0][99], 1.0f);
  EXPECT_EQ(padded[0][100], 0.0f);
  EXPECT_EQ(paddedLength, 99);
  // Unusable settings are refused in the constructor, before any audio is seen. A window of 1
  // gives a transform size of 1, and a hop of 0 could not divide samples into frames; the message
  // reports the transform size in both cases, hence n=512 for the bad hop.
  auto noWindow = cohereTestConfig();
  noWindow.winLength = 1;
  EXPECT_EQ(cohereFailure([&] { CohereMelSpectrogram{noWindow}; }), "Invalid input: FFT setup failed for n=1");
  auto noHop = cohereTestConfig();
  noHop.hopLength = 0;
  EXPECT_EQ(cohereFailure([&] { CohereMelSpectrogram{noHop}; }), "Invalid input: FFT setup failed for n=512");
}

// --- Models ---

korvello::testing::OnnxModelSpec cohereIdentityModel(const std::string& input, OnnxType type, const std::string& output) {
  // A single node copies a 1 × 4 input to the output. The loading tests depend on the feature
  // names and element types, so nothing resembling a real network is needed.
  korvello::testing::OnnxModelSpec spec;
  spec.inputs = {{input, type, {1, 4}}};
  spec.outputs = {{output, type, {1, 4}}};
  spec.nodes = {{"Identity", {input}, {output}, {}}};
  return spec;
}

// The framework builds a new fixture for each test, so each gets its own scratch directory and no
// model files carry over between tests.
class CohereModelsTest : public ::testing::Test {
protected:
  fs::path dir() { return fs::path(scratch_.path()); }
  CohereLoadedModels load(CohereDecoderVariant variant) {
    // Encoder, decoder and vocabulary are all looked up in the same directory, so a test controls
    // the outcome purely by which files it has written so far.
    return blockingWait([&]() -> Task<CohereLoadedModels> {
      co_return co_await CoherePipeline::loadModels(dir(), dir(), dir(), variant, korvello::MLComputeUnits::cpuOnly);
    });
  }
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("sondrel-cohere-models");
};

TEST_F(CohereModelsTest, LoadsBothVariantsAndRefusesWhatIsMissingOrNotCacheExternal) {
  // Files are added one at a time, and each load is expected to stop at the next thing missing or
  // wrong. The order of these steps therefore matters: writing the decoder earlier would hide the
  // not-found message.
  korvello::testing::writeCompiledModel(dir() / "cohere_encoder.mlmodelc",
                                        cohereIdentityModel("input_features", OnnxType::float32, "hidden_states"));
  EXPECT_EQ(cohereFailure([&] { load(CohereDecoderVariant::v2); }),
            "Model not found: Decoder not found at " + (dir() / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                " (variant: v2).");
  korvello::testing::writeCompiledModel(dir() / "cohere_decoder_cache_external_v2.mlmodelc",
                                        cohereIdentityModel("k_cache_0", OnnxType::float16, "logits"));
  // This decoder exists but its input is not k_cache_0, which is how the loader recognises an
  // external cache. No vocabulary has been written yet, so the error also shows that the decoder
  // is checked before the vocabulary is reported missing.
  korvello::testing::writeCompiledModel(dir() / "cohere_decoder_cache_external.mlmodelc",
                                        cohereIdentityModel("input_id", OnnxType::float32, "logits"));
  EXPECT_EQ(cohereFailure([&] { load(CohereDecoderVariant::v1); }),
            "Decoding failed: Decoder at " + (dir() / "cohere_decoder_cache_external.mlmodelc").string() +
                " is not cache-external (missing k_cache_0).");
  // Overwrites the rejected model with an acceptable one, in float32 where the v2 decoder uses
  // float16, so the cache type checks below can tell the two apart.
  korvello::testing::writeCompiledModel(dir() / "cohere_decoder_cache_external.mlmodelc",
                                        cohereIdentityModel("k_cache_0", OnnxType::float32, "logits"));

  korvello::writeFileContents((dir() / "vocab.json").string(), R"(["a"])");
  EXPECT_EQ(cohereFailure([&] { load(CohereDecoderVariant::v2); }), "Model not found: Invalid vocab.json format");
  // A value that is not a string rejects the whole file, even though the entry for 5 is good. A
  // key that is not a number is merely skipped: in the next file "x" disappears, while "+7" is
  // read as 7, leaving two tokens.
  korvello::writeFileContents((dir() / "vocab.json").string(), R"({"5": "a", "x": "b", "7": 1})");
  EXPECT_EQ(cohereFailure([&] { load(CohereDecoderVariant::v2); }), "Model not found: Invalid vocab.json format");
  korvello::writeFileContents((dir() / "vocab.json").string(), R"({"5": "a", "x": "b", "+7": "c"})");
  // The sink must exist before the load whose messages are checked.
  korvello::testing::CapturingLogSink log;
  const auto v2 = load(CohereDecoderVariant::v2);
  EXPECT_EQ(*v2.vocabulary, (std::map<std::int64_t, std::string>{{5, "a"}, {7, "c"}}));
  EXPECT_TRUE(log.contains("Loaded vocabulary with 2 tokens", korvello::LogLevel::info));
  EXPECT_TRUE(log.contains("Loading encoder from " + (dir() / "cohere_encoder.mlmodelc").string(), korvello::LogLevel::info));
  // The cache type is read from the loaded model rather than inferred from the variant, so the
  // arrays made by the decoder loop match what that model accepts.
  EXPECT_EQ(CohereDecoder::cacheDataType(*v2.decoder), MLMultiArrayDataType::float16);
  EXPECT_EQ(CohereDecoder::cacheDataType(*load(CohereDecoderVariant::v1).decoder), MLMultiArrayDataType::float32);
  EXPECT_TRUE(usesStaticSelfMask(CohereDecoderVariant::v2));
  EXPECT_FALSE(usesStaticSelfMask(CohereDecoderVariant::v1));
}

TEST(CohereDetokenizeTest, PiecesBytesAndControls) {
  // U+2581 marks the start of a word and becomes a space, and a piece such as <0xC3> stands for
  // one raw byte of UTF-8.
  const std::map<std::int64_t, std::string> vocabulary = {
      {1, "\u2581no"}, {4, "x"}, {5, "\u2581caf"}, {6, "<0xC3>"}, {7, "<0xA9>"}, {8, "\u2581ok"}, {9, "<|en|>"},
      {10, "<0xE2>"}, {11, ""}, {12, "<0xzz>"}};
  struct CohereTextCase {
    Tokens ids;
    std::string text;
  };
  // Ids 1 and 4 are dropped although the vocabulary has pieces for them. Bytes C3 and A9 must be
  // joined before decoding to give é, and the leading space is trimmed. In the next case 9, 11 and
  // 99 add nothing, and the lone lead byte E2 becomes U+FFFD. A piece with invalid hex digits
  // stays as literal text.
  for (const auto& c : {CohereTextCase{{}, ""}, CohereTextCase{{1, 4, 5, 6, 7, 8}, "caf\u00e9 ok"},
                        CohereTextCase{{5, 9, 11, 99, 10}, "caf\uFFFD"}, CohereTextCase{{12}, "<0xzz>"}}) {
    EXPECT_EQ(CohereModels::detokenize(c.ids, vocabulary), c.text);
  }
  // Hex digits may be lower case, but there must be two of them.
  EXPECT_EQ(CohereModels::byteValue("<0xff>"), 255);
  EXPECT_EQ(CohereModels::byteValue("<0x1>"), std::nullopt);
}

// --- Decoder loop ---

struct RecordedCohereStep {
  // What one decoder step was fed. Masks are copied out as floats so both element types compare
  // alike, while the key cache is kept as a pointer because its identity is what gets checked.
  std::int32_t token;
  std::int32_t position;
  std::vector<float> selfMask;
  std::vector<float> crossMask;
  std::shared_ptr<MLMultiArray> key0;
};

// Answers step s with `choice(s)` scored 1 (others 0) and caches out = new
// arrays, recording what it was given.
struct CohereRecordingStep {
  explicit CohereRecordingStep(std::function<std::int64_t(std::int32_t)> choosing) : choice(std::move(choosing)) {}

  // Receives the step's position and returns the id to favour, which must lie within the 32 scores
  // made below.
  std::function<std::int64_t(std::int32_t)> choice;
  std::vector<RecordedCohereStep> steps;
  // Holding the arrays keeps them alive, so no later array can reuse an address and make the
  // pointer comparison pass by chance.
  std::vector<std::shared_ptr<MLMultiArray>> givenKeys;
  bool dropLogits = false;
  std::optional<std::size_t> dropCacheLayer;

  CohereDecoder::Step step() {
    // The closure captures this, so the recorder must stay in place and outlive every step made
    // from it.
    return [this](const CohereDecoder::StepInput& input) -> Task<CohereDecoder::StepOutput> {
      steps.push_back({input.token, input.position, CohereDecoder::floatValues(*input.attentionMask),
                       CohereDecoder::floatValues(*input.crossAttentionMask), input.keyCaches[0]});
      CohereDecoder::StepOutput output;
      if (!dropLogits) {
        output.logits = MLMultiArray::make({1, 1, 32}, MLMultiArrayDataType::float32);
        CohereDecoder::zeroFill(*output.logits);
        output.logits->setFloatValue(choice(input.position), 1.0f);
      }
      for (std::size_t i = 0; i < 8; ++i) {
        // An empty optional equals no index, so by default no layer is left out. When one is
        // chosen, both its key and its value are omitted.
        if (dropCacheLayer == i) continue;
        // One element is enough, because these arrays are handed back to the next step and this
        // step never reads their contents.
        output.keyCaches[i] = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
        output.valueCaches[i] = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
      }
      givenKeys.push_back(output.keyCaches[0]);
      co_return output;
    };
  }
};

// Runs the loop with a German prompt over 438 encoder frames, 126 of them valid. The hidden states
// are left unfilled because the recording step does not look at them. By default the penalty of 1
// and the n-gram size of 0 switch both rules off.
Tokens cohereDecode(CohereRecordingStep& recorder, std::int64_t maxNewTokens, bool staticMask = true,
                    MLMultiArrayDataType type = MLMultiArrayDataType::float16, float penalty = 1.0f,
                    std::int64_t ngram = 0) {
  auto hidden = MLMultiArray::make({1, 438, 4}, MLMultiArrayDataType::float32);
  return blockingWait([&]() -> Task<Tokens> {
    co_return co_await CohereDecoder::decode(hidden, 126, Language::german, maxNewTokens, penalty, ngram, type,
                                             staticMask, recorder.step());
  });
}

TEST(CohereDecoderTest, FeedsThePromptThenItsChoicesWithPositionsMasksAndCaches) {
  // The prompt occupies positions 0 to 9, so choices made at 0 to 8 are ignored. Position 9 gives
  // the first new token, 29, then come 30 and 31, and position 12 picks 3, which ends the text and
  // is not returned: three tokens from 13 steps.
  CohereRecordingStep recorder{[](std::int32_t s) { return s < 12 ? 20 + s : 3; }};
  EXPECT_EQ(cohereDecode(recorder, 100), (Tokens{29, 30, 31}));
  ASSERT_EQ(recorder.steps.size(), 13u);
  const Tokens prompt = CohereAsrConfig::promptSequence(Language::german);
  for (std::size_t s = 0; s < recorder.steps.size(); ++s) {
    EXPECT_EQ(recorder.steps[s].position, static_cast<std::int32_t>(s));
    // After the prompt each step is fed the previous step's choice, so position 10 receives 29.
    EXPECT_EQ(recorder.steps[s].token, s < 10 ? prompt[s] : 20 + static_cast<std::int64_t>(s) - 1);
    // Caches start cleared and are handed on as the very arrays the step gave.
    if (s == 0) {
      EXPECT_EQ(CohereDecoder::floatValues(*recorder.steps[0].key0), std::vector<float>(8 * 108 * 128, 0.0f));
    } else {
      EXPECT_EQ(recorder.steps[s].key0, recorder.givenKeys[s - 1]);
    }
  }
  const auto& cross = recorder.steps[0].crossMask;
  ASSERT_EQ(cross.size(), 438u);
  // Frames 0 to 125 are open and the rest are blocked. The value -10000 still fits in float16,
  // whose largest magnitude is 65504.
  EXPECT_EQ(cross[125], 0.0f);
  EXPECT_EQ(cross[126], -10000.0f);
  EXPECT_EQ(cross[437], -10000.0f);
  // A valid length beyond the 438 frames opens all of them instead of writing past the end.
  EXPECT_EQ(CohereDecoder::floatValues(*CohereDecoder::makeCrossAttentionMask(438, 500, MLMultiArrayDataType::float32)),
            std::vector<float>(438, 0.0f));
}

TEST(CohereDecoderTest, SelfMasksOfBothFormsAndTypes) {
  for (MLMultiArrayDataType type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32}) {
    // Positions 0 to s are open in both forms. The growing mask has just those s + 1 entries,
    // while the static one always has 108: at s = 9 ten are open and 98 blocked, and at s = 107,
    // the last position, none is blocked.
    for (std::int64_t s : {0, 9, 107}) {
      const auto growing = CohereDecoder::floatValues(*CohereDecoder::makeSelfAttentionMask(s, false, type));
      EXPECT_EQ(growing, std::vector<float>(static_cast<std::size_t>(s + 1), 0.0f));
      auto expected = std::vector<float>(108, -10000.0f);
      std::fill(expected.begin(), expected.begin() + s + 1, 0.0f);
      const auto mask = CohereDecoder::makeSelfAttentionMask(s, true, type);
      EXPECT_EQ(mask->dataType(), type);
      EXPECT_EQ(CohereDecoder::floatValues(*mask), expected) << s;
    }
  }
}

TEST(CohereDecoderTest, TheStepLimitGivesAtMostMaxNewTokens) {
  struct CohereLimitCase {
    std::int64_t maxNewTokens;
    std::size_t tokens;
    std::size_t steps;
  };
  // The first new token comes from step 9, so N tokens need 9 + N steps: 5 tokens take 14. The 108
  // cache positions cap the run at 108 - 9 = 99 tokens, whatever was asked for. Zero or negative
  // limits run no step at all, where the bare formula would still give 8 steps for -1.
  for (const auto& c : {CohereLimitCase{-10, 0, 0}, CohereLimitCase{-9, 0, 0}, CohereLimitCase{-1, 0, 0},
                        CohereLimitCase{0, 0, 0}, CohereLimitCase{1, 1, 10}, CohereLimitCase{5, 5, 14},
                        CohereLimitCase{500, 99, 108}}) {
    CohereRecordingStep recorder{[](std::int32_t) { return 20; }};
    EXPECT_EQ(cohereDecode(recorder, c.maxNewTokens).size(), c.tokens) << c.maxNewTokens;
    EXPECT_EQ(recorder.steps.size(), c.steps) << c.maxNewTokens;
  }
  // An end token chosen at the last prompt step gives an empty result, not an error, after ten
  // steps.
  CohereRecordingStep ends{[](std::int32_t s) { return s == 9 ? 3 : 20; }};
  EXPECT_EQ(cohereDecode(ends, 50), Tokens{});
  EXPECT_EQ(ends.steps.size(), 10u);
}

TEST(CohereDecoderTest, MissingOutputsNameWhatIsMissing) {
  CohereRecordingStep noLogits{[](std::int32_t) { return 20; }};
  noLogits.dropLogits = true;
  EXPECT_EQ(cohereFailure([&] { cohereDecode(noLogits, 5); }), "Decoding failed: Decoder output missing 'logits'");
  CohereRecordingStep noCache{[](std::int32_t) { return 20; }};
  // Layers are counted from 0 in the message, so the number set here is the one reported.
  noCache.dropCacheLayer = 3;
  EXPECT_EQ(cohereFailure([&] { cohereDecode(noCache, 5); }), "Decoding failed: Missing updated cache for layer 3");
}

TEST(CohereDecoderTest, PenaltyAndNgramRules) {
  std::vector<float> scores = {4.0f, -4.0f, 1.0f, 2.0f};
  // A positive score is divided and a negative one multiplied, so both move down: 4 becomes 2 and
  // -4 becomes -8. Id 1 occurs twice but is penalised once, otherwise it would reach -16, and id 9
  // lies beyond the four scores and is ignored.
  CohereDecoder::applyRepetitionPenalty(scores, {0, 1, 1, 9}, 2.0f);
  EXPECT_EQ(scores, (std::vector<float>{2.0f, -8.0f, 1.0f, 2.0f}));
  CohereDecoder::applyRepetitionPenalty(scores, {0, 1}, 1.0f);
  EXPECT_EQ(scores, (std::vector<float>{2.0f, -8.0f, 1.0f, 2.0f}));

  struct CohereNgramCase {
    std::int64_t n;
    Tokens history;
    std::vector<float> scores;
  };
  // With n = 3 the history ends in 0, 1, a pair already followed by 3 at its start, so 3 is
  // banned. With n = 1 every id in the history is banned, n = 0 turns the rule off, and a history
  // too short to hold a pair bans nothing.
  for (const auto& c : {CohereNgramCase{0, {1, 2}, {0, 0, 0, 0}}, CohereNgramCase{1, {1, 2}, {0, -1e9f, -1e9f, 0}},
                        CohereNgramCase{3, {0, 1, 3, 2, 0, 1}, {0, 0, 0, -1e9f}},
                        CohereNgramCase{3, {0}, {0, 0, 0, 0}}}) {
    std::vector<float> s(4, 0.0f);
    CohereDecoder::applyNoRepeatNgram(s, c.history, c.n);
    EXPECT_EQ(s, c.scores) << c.n;
  }
  // NaN never wins, even in first place, and of the two equal scores the earlier index is
  // returned.
  EXPECT_EQ(CohereDecoder::bestScoreIndex({std::numeric_limits<float>::quiet_NaN(), 2, 5, 5}), 2);

  // In the loop the prompt is in the history and the token fed now is not.
  CohereRecordingStep recorder{[](std::int32_t) { return 0; }};
  std::vector<std::vector<float>> seen;
  auto step = recorder.step();
  // Wraps the recorder to keep its caches but replaces the logits, so two ids can tie for the top
  // score.
  CohereDecoder::Step scoring = [&](const CohereDecoder::StepInput& input) -> Task<CohereDecoder::StepOutput> {
    CohereDecoder::StepOutput output = co_await step(input);
    output.logits = MLMultiArray::make({1, 1, 20}, MLMultiArrayDataType::float32);
    // Ids 11 and 13 tie at 5. Without a ban the earlier index, 11, would win; if the token being
    // fed were banned as well, 13 would lose too. A result of 13 therefore fixes exactly where the
    // history stops.
    for (std::int64_t i = 0; i < 20; ++i) output.logits->setFloatValue(i, i == 13 || i == 11 ? 5.0f : 1.0f);
    co_return output;
  };
  auto hidden = MLMultiArray::make({1, 438, 4}, MLMultiArrayDataType::float32);
  const Tokens tokens = blockingWait([&]() -> Task<Tokens> {
    co_return co_await CohereDecoder::decode(hidden, 438, Language::english, 1, 1.0f, 1,
                                             MLMultiArrayDataType::float32, true, scoring);
  });
  // 11 was fed before the last prompt step and is banned; 13, fed in it, is not yet.
  EXPECT_EQ(tokens, (Tokens{13}));
}

// --- Pipeline over models made of code ---

CoherePipeline::TranscriptionResult cohereRun(CoherePipeline& pipeline, const CohereLoadedModels& models,
                                              std::vector<float> audio, bool longForm) {
  // Both entry points get the same settings, so their results are comparable. The repetition rules
  // are off because they could suppress words that the coded audio really repeats.
  return blockingWait([&]() -> Task<CoherePipeline::TranscriptionResult> {
    if (longForm) co_return co_await pipeline.transcribeLong(std::move(audio), models, Language::english, 200, 1.0f, 0);
    co_return co_await pipeline.transcribe(std::move(audio), models, Language::english, 200, 1.0f, 0);
  }, std::chrono::seconds(120));
}

TEST(CoherePipelineTest, CodedWordsAreTranscribedOnceAcrossWindowsWithBothDecoders) {
  CoherePipeline pipeline(cohereMel());
  for (CohereDecoderVariant variant : {CohereDecoderVariant::v2, CohereDecoderVariant::v1}) {
    SCOPED_TRACE(std::string(variantName(variant)));
    const CohereLoadedModels models = testing::cohereCodeModels(variant);
    // 100 samples are less than one hop and are refused, while 160, the smallest accepted length,
    // is transcribed normally and yields no text when silent.
    EXPECT_EQ(cohereFailure([&] { cohereRun(pipeline, models, std::vector<float>(100, 0.1f), false); }),
              "Invalid input: Audio too short to extract mel features");
    EXPECT_EQ(cohereRun(pipeline, models, std::vector<float>(160, 0.0f), false).text, "");
    // Lengths around the window borders: 560000 fills one window exactly and one sample more needs
    // a second. Two windows end at 480000 + 560000 = 1040000, and 1056000 needs a third starting
    // at 960000. A word lost or doubled at a join would change the text.
    for (std::size_t samples : {std::size_t{560000}, std::size_t{560001}, std::size_t{1040000}, std::size_t{1056000}}) {
      SCOPED_TRACE(samples);
      const auto result = cohereRun(pipeline, models, testing::cohereCodedWords(samples, *cohereMel()), true);
      EXPECT_EQ(result.text, testing::cohereCodedWordText(samples));
      // The total also covers work outside the two models, such as the spectrogram, so it may
      // exceed their sum but not fall below it.
      EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
      EXPECT_GT(result.decoderSeconds, 0.0);
    }
  }
}

TEST(CoherePipelineTest, OneCallOfMoreThanAWindowIsTheLongTranscription) {
  CoherePipeline pipeline(cohereMel());
  const CohereLoadedModels models = testing::cohereCodeModels(CohereDecoderVariant::v2);
  // 960000 samples are 60 s, well past one window. Comparing ids as well as text shows that the
  // short entry point takes the long path instead of cutting the audio at 35 s.
  const auto audio = testing::cohereCodedWords(960000, *cohereMel());
  const auto single = cohereRun(pipeline, models, audio, false);
  const auto windows = cohereRun(pipeline, models, audio, true);
  EXPECT_EQ(single.tokenIds, windows.tokenIds);
  EXPECT_EQ(single.text, testing::cohereCodedWordText(960000));
}

TEST(CoherePipelineTest, MergingRows) {
  // The shared run 10 to 13 has four ids, just enough for minMatch, so the window contributes only
  // 14 and 15. The next row shares three, which is treated as coincidence, and the whole window is
  // appended, repeats included. With nothing accumulated the window is returned unchanged.
  EXPECT_EQ(CoherePipeline::mergeChunkTokens({1, 10, 11, 12, 13}, {10, 11, 12, 13, 14, 15}, 32, 4),
            (Tokens{1, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(CoherePipeline::mergeChunkTokens({1, 11, 12, 13}, {11, 12, 13, 14}, 32, 4), (Tokens{1, 11, 12, 13, 11, 12, 13, 14}));
  EXPECT_EQ(CoherePipeline::mergeChunkTokens({}, {4}, 32, 4), (Tokens{4}));
}

TEST(CohereDecoderTest, TheEncoderStepChecksItsInputAndOutput) {
  const CohereLoadedModels models = testing::cohereCodeModels(CohereDecoderVariant::v2);
  const auto encode = [&](std::int64_t bands) {
    return blockingWait([&]() -> Task<std::int64_t> {
      auto result = co_await CohereDecoder::encode(std::vector<std::vector<float>>(static_cast<std::size_t>(bands),
                                                                                   std::vector<float>(3500, 0.0f)),
                                                   1000, models.encoder);
      co_return result.second;
    });
  };
  // Valid frames are scaled to the encoder's output length and rounded up: 1000 × 438 / 3500 is
  // about 125.1, giving 126.
  EXPECT_EQ(encode(128), 126);
  EXPECT_EQ(cohereFailure([&] { encode(64); }), "Invalid input: Spectrogram must be 128 × 3500");
  // The count is at least 1, so the cross-attention mask never blocks every frame, and at most the
  // number of frames the encoder really returned, which is why 438 becomes 400.
  EXPECT_EQ(CohereDecoder::encoderValidFrames(0, 438, 3500, 438), 1);
  EXPECT_EQ(CohereDecoder::encoderValidFrames(3500, 438, 3500, 438), 438);
  EXPECT_EQ(CohereDecoder::encoderValidFrames(3500, 400, 3500, 438), 400);
  korvello::MLModelDescription empty;
  empty.inputDescriptionsByName = {{"input_features", testing::cohereTestFeature("input_features", MLMultiArrayDataType::float32, {1, 128, 3500})}};
  // Accepts any input and returns no outputs, which lets the missing-output check be reached
  // without a broken model file.
  class CohereNothing : public korvello::MLModelComputation {
    std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> predict(
        const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>&) const override {
      return {};
    }
  };
  const auto silent = korvello::MLModel::computed(empty, std::make_shared<CohereNothing>());
  EXPECT_EQ(cohereFailure([&] {
              blockingWait([&]() -> Task<int> {
                // The spectrogram has the required 128 × 3500 shape, so the input check passes and
                // the error can come only from the missing output.
                co_await CohereDecoder::encode(std::vector<std::vector<float>>(128, std::vector<float>(3500)), 10, silent);
                co_return 0;
              });
            }),
            "Encoding failed: Encoder output missing 'hidden_states'");
}

// Each constant is reported under its own name as a string. The compiler does not tie the two
// together, so renaming a constant means changing its string by hand.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "CohereAsrConfig", answers) {
  answers.value("decoderHiddenSize", CohereAsrConfig::decoderHiddenSize);
  answers.value("encoderHiddenSize", CohereAsrConfig::encoderHiddenSize);
  answers.value("headDim", CohereAsrConfig::headDim);
  answers.value("numDecoderHeads", CohereAsrConfig::numDecoderHeads);
  answers.value("numDecoderLayers", CohereAsrConfig::numDecoderLayers);
  answers.value("numMelBins", CohereAsrConfig::numMelBins);
  answers.value("sampleRate", CohereAsrConfig::sampleRate);
}

// The group name carries the nested type after a dot, which keeps these entries apart from those
// of the enclosing configuration.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "CohereAsrConfig.MelSpec", answers) {
  answers.value("fMin", CohereAsrConfig::MelSpec::fMin);
  answers.value("hopLength", CohereAsrConfig::MelSpec::hopLength);
  answers.value("nFFT", CohereAsrConfig::MelSpec::nFFT);
  answers.value("nMels", CohereAsrConfig::MelSpec::nMels);
}

// The decoder loop and its prompt depend on ids like these, so a changed value here means a
// different model vocabulary, not a tuning choice.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "CohereAsrConfig.SpecialTokens", answers) {
  answers.value("eosToken", CohereAsrConfig::SpecialTokens::eosToken);
  answers.value("padToken", CohereAsrConfig::SpecialTokens::padToken);
  answers.value("startOfContext", CohereAsrConfig::SpecialTokens::startOfContext);
  answers.value("startToken", CohereAsrConfig::SpecialTokens::startToken);
  answers.value("unkToken", CohereAsrConfig::SpecialTokens::unkToken);
}

}  // namespace
}  // namespace sondrel
