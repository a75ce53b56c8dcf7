/*
 * Checks the keyword spotter from whole audio buffers down to hand-written score matrices. The
 * audio tests build a spotter from a mel model and an encoder, taken from bundles on disk or
 * computed in-process, and run spotKeywordsWithLogProbs to completion through blockingWait. The
 * scoring tests pass an empty CtcModels and call the spotter on matrices directly, as that path
 * needs no model. Softmax, window merging and alignment are also compared with values from a
 * reference JSON file. Tests that count model runs read a static counter before and after a call,
 * so only the difference matters.
 */
#include "libs/sondrel/vocabulary/ctc_keyword_spotter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/testing/ctc_keyword_test_models.h"

namespace sondrel {
namespace {

using korvello::MLFeatureValue;
using korvello::MLModel;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::testing::blockingWait;
using SpotterArrayMap = std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>;

// The stand-ins' vocabulary has 40 ids; the blank is 40.
constexpr std::int64_t kSpotterBlank = 40;

std::filesystem::path spotterModelsRoot() { return KORVELLO_CTC_KEYWORD_MODELS; }

// A bundle of the regular set (empty name) or of the deviating ones.
std::shared_ptr<const MLModel> spotterBundle(std::string_view variant, std::string_view regular) {
  // An empty variant picks `regular` from the ctc110m folder. With a variant name given, `regular`
  // plays no part, so the caller alone makes sure that a mel variant stands in for a mel model.
  return MLModel::load(variant.empty()
                           ? testing::ctcKeywordModelFolder(spotterModelsRoot(), CtcModelVariant::ctc110m) /
                                 (std::string(regular) + ".mlmodelc")
                           : testing::ctcKeywordVariantBundle(spotterModelsRoot(), variant));
}

// The vocabulary stays empty because the terms in these tests carry their token ids themselves, so
// no text has to be turned into ids.
CtcModels spotterModels(std::shared_ptr<const MLModel> mel, std::shared_ptr<const MLModel> encoder) {
  return CtcModels{std::move(mel), std::move(encoder),
                   std::make_shared<const korvello::MLModelConfiguration>(CtcModels::defaultConfiguration()),
                   std::make_shared<const TokenVocabulary>(), CtcModelVariant::ctc110m};
}

// Each name left empty means the regular bundle, which lets a test swap one model and keep the
// other as it is. The fixture's blank id is used throughout.
CtcKeywordSpotter spotterWith(std::string_view mel = {}, std::string_view encoder = {}) {
  return CtcKeywordSpotter(spotterModels(spotterBundle(mel, "MelSpectrogram"), spotterBundle(encoder, "AudioEncoder")),
                           kSpotterBlank);
}

// Runs `hook`, then the wrapped model, copying its outputs.
class SpotterHookedComputation final : public korvello::MLModelComputation {
public:
  SpotterHookedComputation(std::shared_ptr<const MLModel> model, std::function<void()> hook)
      : model_(std::move(model)), hook_(std::move(hook)) {}
  SpotterArrayMap predict(const SpotterArrayMap& inputs) const override {
    // The hook runs before the wrapped model, so whatever it does, such as cancelling the calling
    // task, happens while the current window is still being worked on. The prediction then goes on
    // as usual.
    hook_();
    std::map<std::string, MLFeatureValue, std::less<>> features;
    for (const auto& [name, array] : inputs) features.emplace(name, MLFeatureValue::multiArray(array));
    const auto output = model_->prediction(korvello::MLDictionaryFeatureProvider(std::move(features)));
    SpotterArrayMap outputs;
    // Walking the declared outputs rather than a fixed list keeps the wrapper usable for any model
    // whose outputs are multi-arrays.
    for (const auto& [name, description] : model_->modelDescription().outputDescriptionsByName) {
      const auto array = output->featureValue(name)->multiArrayValue();
      // The copy keeps the shape and data type, while the values travel through float by flat
      // index. The result therefore doesn't depend on the lifetime of the provider that the
      // wrapped model returned.
      auto copy = MLMultiArray::make(array->shape(), array->dataType());
      for (std::int64_t i = 0; i < array->count(); ++i) copy->setFloatValue(i, array->floatValue(i));
      outputs.emplace(name, copy);
    }
    return outputs;
  }

private:
  std::shared_ptr<const MLModel> model_;
  std::function<void()> hook_;
};

korvello::MLFeatureDescription spotterFeature(std::string name, std::vector<std::int64_t> shape,
                                              MLMultiArrayDataType type) {
  korvello::MLMultiArrayConstraint constraint;
  constraint.dataType = type;
  // Has to come before `shape` is moved from on the next line. It gives every dimension its own
  // range entry, three for {1, 1, 188}, and the size would be lost after the move.
  constraint.shapeConstraint.sizeRangeForDimension.assign(shape.size(), {0, -1});
  constraint.shape = std::move(shape);
  return {std::move(name), korvello::MLFeatureType::multiArray, constraint};
}

// Answers its n-th prediction with the n-th output set (the last one after that).
class SpotterScriptedComputation final : public korvello::MLModelComputation {
public:
  explicit SpotterScriptedComputation(std::vector<SpotterArrayMap> answers) : answers_(std::move(answers)) {}
  // Ignores its inputs and picks an answer by call order alone. With two answers, calls 0 and 1
  // get entries 0 and 1, and call 2 is held at entry 1. The list must not be empty, because size()
  // - 1 would then wrap round.
  SpotterArrayMap predict(const SpotterArrayMap&) const override {
    const std::size_t call = calls_++;
    return answers_[std::min(call, answers_.size() - 1)];
  }

private:
  std::vector<SpotterArrayMap> answers_;
  // Mutable because predict is const but still has to count. Being atomic, the counter gives each
  // call its own number even if two predictions overlap.
  mutable std::atomic<std::size_t> calls_{0};
};

// A spotter whose front end gives `frames` zero features per window and
// whose encoder answers window k with the raw scores rawWindows[k].
CtcKeywordSpotter spotterScripted(const std::vector<CtcKeywordSpotter::LogProbs>& rawWindows, std::int64_t blankId) {
  // The first window fixes the frame and class counts for all of them, so rawWindows must hold at
  // least one window with at least one frame, and the others need to be no smaller.
  const auto frames = static_cast<std::int64_t>(rawWindows.front().size());
  const auto classes = static_cast<std::int64_t>(rawWindows.front().front().size());
  korvello::MLModelDescription mel;
  mel.inputDescriptionsByName.emplace("audio", spotterFeature("audio", {1, 240000}, MLMultiArrayDataType::float32));
  mel.inputDescriptionsByName.emplace("audio_length", spotterFeature("audio_length", {1}, MLMultiArrayDataType::int32));
  mel.outputDescriptionsByName.emplace("melspectrogram_features",
                                       spotterFeature("melspectrogram_features", {1, 1, frames},
                                                      MLMultiArrayDataType::float32));
  korvello::MLModelDescription encoder;
  encoder.inputDescriptionsByName.emplace("melspectrogram_features",
                                          spotterFeature("melspectrogram_features", {1, 1, frames},
                                                         MLMultiArrayDataType::float32));
  encoder.inputDescriptionsByName.emplace("mel_length", spotterFeature("mel_length", {1}, MLMultiArrayDataType::int32));
  encoder.inputDescriptionsByName.emplace("input_1",
                                          spotterFeature("input_1", {1, 1, 1, 1}, MLMultiArrayDataType::float16));
  encoder.outputDescriptionsByName.emplace("ctc_head_raw_output",
                                           spotterFeature("ctc_head_raw_output", {1, frames, classes},
                                                          MLMultiArrayDataType::float32));
  std::vector<SpotterArrayMap> scores;
  // Scores are stored frame by frame: class v of frame t sits at t * classes + v. With 4 classes,
  // class 1 of frame 2 lands at index 9, behind the 8 cells of frames 0 and 1.
  for (const auto& window : rawWindows) {
    auto array = MLMultiArray::make({1, frames, classes}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t) {
      for (std::int64_t v = 0; v < classes; ++v) {
        array->setFloatValue(t * classes + v, window[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)]);
      }
    }
    scores.push_back({{"ctc_head_raw_output", array}});
  }
  // One feature set is enough, since the scripted front end repeats its last answer for every
  // window. The contents don't matter either, because the scripted encoder never looks at its
  // input.
  const SpotterArrayMap features{
      {"melspectrogram_features", MLMultiArray::make({1, 1, frames}, MLMultiArrayDataType::float32)}};
  return CtcKeywordSpotter(
      spotterModels(MLModel::computed(mel, std::make_shared<SpotterScriptedComputation>(
                                               std::vector<SpotterArrayMap>{features})),
                    MLModel::computed(encoder, std::make_shared<SpotterScriptedComputation>(std::move(scores)))),
      blankId);
}

// The default minimum length of 3 matters to tests with short texts: a two-letter term is left out
// of the search even when its ids match.
CustomVocabularyContext spotterVocabulary(std::vector<CustomVocabularyTerm> terms, std::int64_t minTermLength = 3) {
  CustomVocabularyContext context;
  context.terms = std::move(terms);
  context.minTermLength = minTermLength;
  return context;
}

// The ids go into the last argument, the list the spotter matches on. The argument before it is a
// separate id list and stays unset here; the "kube" term below fills that one instead.
CustomVocabularyTerm spotterTerm(std::string text, std::vector<std::int64_t> ids) {
  return CustomVocabularyTerm(std::move(text), std::nullopt, std::nullopt, std::nullopt, std::move(ids));
}

// "hello world" (ids 33, 38 of the fixture) on frames 20 and 21.
const std::vector<float>& spotterHelloWorldAudio() {
  // Built on first use and then shared by the tests. At 240,000 samples the audio fills exactly
  // one window, so no merging affects the frames.
  static const std::vector<float> audio = testing::ctcCodedAudio(240000, {{20, 33}, {21, 38}});
  return audio;
}

// The second term holds the same ids in reverse order. Both tokens are present in the audio, so it
// stays undetected only if the spotter respects their order.
const CustomVocabularyContext& spotterHelloWorldVocabulary() {
  static const CustomVocabularyContext vocabulary =
      spotterVocabulary({spotterTerm("hello world", {33, 38}), spotterTerm("world hello", {38, 33})});
  return vocabulary;
}

void expectSpotterHelloWorld(const CtcKeywordSpotter::SpotKeywordsResult& result, const std::string& label) {
  // A fatal check, because the lines below index the first detection and would read past the end
  // of an empty list.
  ASSERT_EQ(result.detections.size(), 1u) << label;
  EXPECT_EQ(result.detections[0].term.text, "hello world") << label;
  EXPECT_EQ(result.detections[0].startFrame, 20) << label;
  // The end is exclusive: the last token is on frame 21, so the detection ends at 22.
  EXPECT_EQ(result.detections[0].endFrame, 22) << label;
  EXPECT_NEAR(result.detections[0].score, 0.0f, 1e-2) << label;
  EXPECT_EQ(result.totalFrames, 188) << label;
  // One frame lasts 240000 / 188 / 16000, about 0.0798 seconds, which puts frame 20 at about 1.596
  // seconds.
  EXPECT_DOUBLE_EQ(result.detections[0].startTime, 20 * 240000.0 / 188 / 16000) << label;
}

TEST(CtcKeywordSpotter, CodedAudioGivesTheCodedTermAtItsFramesInEitherVariantsFolder) {
  for (const CtcModelVariant variant : allCtcModelVariants) {
    const CtcModels models = blockingWait([&] {
      return CtcModels::loadDirect(testing::ctcKeywordModelFolder(spotterModelsRoot(), variant), variant);
    });
    // The blank id equals the number of tokens: ids 0 to 39 are texts and 40 is the first free
    // one. The check ties the constant to the vocabulary actually loaded from each folder.
    ASSERT_EQ(static_cast<std::int64_t>(models.vocabulary->size()), kSpotterBlank);
    const CtcKeywordSpotter spotter(models, kSpotterBlank);
    expectSpotterHelloWorld(blockingWait([&] {
                              return spotter.spotKeywordsWithLogProbs(spotterHelloWorldAudio(),
                                                                      spotterHelloWorldVocabulary(), std::nullopt);
                            }),
                            std::string(rawValue(variant)));
  }
}

// Each pair replaces the mel model, the encoder or both, yet must pass the same check as the
// regular set. The rank 4 feature variants are used together, since what the front end puts out is
// what the encoder takes in.
TEST(CtcKeywordSpotter, LayoutAndTypeVariantsGiveTheSameFrames) {
  const std::vector<std::pair<std::string_view, std::string_view>> pairs{
      {"MelAudioFloat16", ""},      {"MelAudioRank1", ""},       {"MelNoLength", ""},
      {"MelFeaturesRank4", "EncoderFeaturesRank4"}, {"", "EncoderRank4"},   {"", "EncoderHeadOutputOnly"},
      {"", "EncoderFloat16"},       {"", "EncoderInt32"}};
  for (const auto& [mel, encoder] : pairs) {
    const CtcKeywordSpotter spotter = spotterWith(mel, encoder);
    expectSpotterHelloWorld(blockingWait([&] {
                              return spotter.spotKeywordsWithLogProbs(spotterHelloWorldAudio(),
                                                                      spotterHelloWorldVocabulary(), std::nullopt);
                            }),
                            std::string(mel) + "/" + std::string(encoder));
  }
}

TEST(CtcKeywordSpotter, WindowsTrimAndMergeFrames) {
  const CtcKeywordSpotter spotter = spotterWith();
  struct WindowRow {
    std::size_t samples;
    std::int64_t frames;
    double duration;
    std::int64_t windows;
  };
  // The rows fit windows of 240,000 samples that start every 208,000. For 448,000 samples that is
  // two windows of 188 frames sharing 25, so 188 + 188 - 25 = 351. For 480,000 a third starts at
  // 416,000 and its 64,000 samples add 51 - 25 = 26 more, giving 377. A lone short window divides
  // its own samples by its own frames, 8000 / 7, while longer audio uses the full window's 240000
  // / 188.
  for (const WindowRow& row :
       {WindowRow{8000, 7, 8000.0 / 7 / 16000, 1}, WindowRow{240000, 188, 240000.0 / 188 / 16000, 1},
        WindowRow{240001, 189, 240000.0 / 188 / 16000, 2}, WindowRow{448000, 351, 240000.0 / 188 / 16000, 2},
        WindowRow{480000, 377, 240000.0 / 188 / 16000, 3}}) {
    const std::int64_t before = MLModel::TEST_predictionCount();
    const auto result = blockingWait([&] {
      // With no terms there is nothing to detect, but the frames are still computed and merged,
      // which is all this test looks at.
      return spotter.spotKeywordsWithLogProbs(std::vector<float>(row.samples, 0.0f), spotterVocabulary({}),
                                              std::nullopt);
    });
    EXPECT_EQ(result.totalFrames, row.frames) << row.samples;
    EXPECT_EQ(result.logProbs.size(), static_cast<std::size_t>(row.frames)) << row.samples;
    EXPECT_DOUBLE_EQ(result.frameDuration, row.duration) << row.samples;
    // Each window costs two predictions, one for the mel model and one for the encoder, so three
    // windows add 6 to the counter.
    EXPECT_EQ(MLModel::TEST_predictionCount() - before, 2 * row.windows) << row.samples;
  }
  // Empty samples run no model, so even a set without CTC output answers.
  const CtcKeywordSpotter noOutput = spotterWith("", "EncoderNoCtcOutput");
  const std::int64_t before = MLModel::TEST_predictionCount();
  const auto empty =
      blockingWait([&] { return noOutput.spotKeywordsWithLogProbs({}, spotterVocabulary({}), std::nullopt); });
  EXPECT_EQ(empty.totalFrames, 0);
  EXPECT_TRUE(empty.logProbs.empty());
  EXPECT_EQ(empty.frameDuration, 0.0);
  EXPECT_EQ(MLModel::TEST_predictionCount(), before);
}

// Reads a matrix of frames by classes. JSON cannot write infinity, so a null cell stands for minus
// infinity, the logarithm of probability zero.
CtcKeywordSpotter::LogProbs spotterRowsFromJson(const korvello::Json& rows) {
  CtcKeywordSpotter::LogProbs frames;
  for (const korvello::Json& row : rows) {
    std::vector<float>& frame = frames.emplace_back();
    for (const korvello::Json& cell : row) {
      frame.push_back(cell.is_null() ? -std::numeric_limits<float>::infinity() : cell.get<float>());
    }
  }
  return frames;
}

// Checks that shared frames are averaged as probabilities and not as logarithms. If one window
// gives a cell probability 0 and the other 0.5, the mean is 0.25 and its logarithm is finite,
// whereas a mean of the logarithms would stay at minus infinity.
TEST(CtcKeywordSpotter, OverlappingWindowsAverageTheirProbabilitiesAcrossImpossibleCells) {
  const korvello::Json reference =
      korvello::parseJson(korvello::readFileContents(std::string(KORVELLO_CTC_REFERENCE) + "/reference.json"));
  const korvello::Json& merge = reference.at("merge");
  std::vector<CtcKeywordSpotter::LogProbs> windows;
  for (const korvello::Json& window : merge.at("windows")) windows.push_back(spotterRowsFromJson(window));
  const CtcKeywordSpotter spotter = spotterScripted(windows, merge.at("blankId").get<std::int64_t>());
  const auto result = blockingWait([&] {
    // The sample count decides how many windows are run, so it has to fit the number of scripted
    // windows in the JSON. If there were more, the script would repeat its last answer.
    return spotter.spotKeywordsWithLogProbs(std::vector<float>(merge.at("samples").get<std::size_t>(), 0.0f),
                                            spotterVocabulary({}), std::nullopt);
  });
  const auto expected = spotterRowsFromJson(merge.at("merged"));
  ASSERT_EQ(result.logProbs.size(), expected.size());
  EXPECT_EQ(result.totalFrames, static_cast<std::int64_t>(expected.size()));
  for (std::size_t t = 0; t < expected.size(); ++t) {
    ASSERT_EQ(result.logProbs[t].size(), expected[t].size());
    for (std::size_t v = 0; v < expected[t].size(); ++v) {
      // Infinite cells are compared for equality, since the difference of two equal infinities is
      // NaN and can't be measured against a tolerance.
      if (std::isinf(expected[t][v])) {
        EXPECT_EQ(result.logProbs[t][v], expected[t][v]) << t << " " << v;
      } else {
        EXPECT_NEAR(result.logProbs[t][v], expected[t][v], 1e-5) << t << " " << v;
      }
    }
  }
}

TEST(CtcKeywordSpotter, ACallCancelledDuringTheFirstWindowRunsNoOther) {
  // The hook needs the task's handle, but the handle exists only after the spotter that owns the
  // hook has been built and spawned. The promise closes that circle. The future is shared because
  // std::function requires a copyable callable, and a plain std::future can only be moved.
  std::promise<korvello::TaskHandle<CtcKeywordSpotter::SpotKeywordsResult>> handlePromise;
  std::shared_future<korvello::TaskHandle<CtcKeywordSpotter::SpotKeywordsResult>> handleFuture =
      handlePromise.get_future().share();
  auto melRuns = std::make_shared<std::atomic<int>>(0);
  const auto mel = spotterBundle("", "MelSpectrogram");
  const CtcKeywordSpotter spotter(
      spotterModels(MLModel::computed(mel->modelDescription(),
                                      std::make_shared<SpotterHookedComputation>(mel,
                                                                                [handleFuture, melRuns] {
                                                                                  ++*melRuns;
                                                                                  handleFuture.get().cancel();
                                                                                })),
                    spotterBundle("", "AudioEncoder")),
      kSpotterBlank);
  // 480,000 samples make three windows, so two more mel runs would follow if the cancellation had
  // no effect.
  auto handle = korvello::spawn(korvello::TaskPriority::medium, [&]() {
    return spotter.spotKeywordsWithLogProbs(std::vector<float>(480000, 0.0f), spotterVocabulary({}), std::nullopt);
  });
  // Must come before the wait below. The hook blocks in get() until the handle arrives, so waiting
  // first would leave the task and the test waiting for each other.
  handlePromise.set_value(handle);
  EXPECT_THROW(blockingWait([&] { return handle.value(); }), korvello::CancellationError);
  // The run that triggered the cancellation is the only one: the spotter has to notice the request
  // before it begins the next window.
  EXPECT_EQ(melRuns->load(), 1);
}

TEST(CtcKeywordSpotter, MalformedOutputsFailWithTheirTexts) {
  struct MalformedRow {
    std::string_view mel;
    std::string_view encoder;
    std::string text;
  };
  // Each row swaps in one deviating model and keeps the other regular, so the expected text can be
  // traced to that model alone.
  const std::vector<MalformedRow> rows{
      {"", "EncoderRank2", "ASR processing failed: Unexpected CTC output rank: [1, 2]"},
      {"", "EncoderNoCtcOutput",
       "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
       "ctc_head_output)"},
      {"MelNoFeatures", "", "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model"},
      {"MelSilentZeroLength", "", "ASR processing failed: Invalid mel_length for CTC encoder input"},
  };
  // Only the last window (from 416,000 on) is silent, so one failing
  // window fails the whole call.
  std::vector<float> audio(480000, 0.0f);
  std::fill(audio.begin(), audio.begin() + 416000, 0.02f);
  for (const MalformedRow& row : rows) {
    const CtcKeywordSpotter spotter = spotterWith(row.mel, row.encoder);
    try {
      blockingWait([&] { return spotter.spotKeywordsWithLogProbs(audio, spotterVocabulary({}), std::nullopt); });
      // Reached only when the call returns normally. Without this line a malformed output that was
      // quietly accepted would pass the test.
      ADD_FAILURE() << row.text;
    } catch (const ASRError& error) {
      EXPECT_EQ(std::string(error.what()), row.text);
    }
  }
}

TEST(CtcKeywordSpotter, ThresholdsRelaxPerTokenBeyondThreeAndTermsNeedIdsAndLength) {
  // Blank is id 3, the last of the four classes in the matrices below. The models stay empty
  // because spotKeywordsFromLogProbs works on the frames it is given.
  const CtcKeywordSpotter spotter(CtcModels{}, 3);
  // Seven frames of token 0 at the given log-probability, blanks free.
  const auto framesAt = [](float value) {
    CtcKeywordSpotter::LogProbs frames(9, {-100.0f, -100.0f, -100.0f, 0.0f});
    for (std::size_t t = 1; t <= 7; ++t) frames[t][0] = value;
    return frames;
  };
  // Seven equal ids need a blank between each two: token, blank, token ...
  const auto alternating = [](float value) {
    // Thirteen frames are the fewest that fit: seven tokens on the even frames 0 to 12 and six
    // blanks between them. The blanks cost nothing, so the mean per token equals `value`.
    CtcKeywordSpotter::LogProbs frames(13, {-100.0f, -100.0f, -100.0f, 0.0f});
    for (std::size_t t = 0; t < 7; ++t) frames[2 * t][0] = value;
    return frames;
  };
  const auto vocabulary = spotterVocabulary({spotterTerm("seven", std::vector<std::int64_t>(7, 0))});
  // Seven ids are four more than three, and the limit of -10 drops by one for each extra token, to
  // -14. A score of exactly -14 still counts, while -14.01 is too low.
  EXPECT_EQ(spotter.spotKeywordsFromLogProbs(alternating(-14.0f), 0.1, vocabulary, -10.0f).detections.size(), 1u);
  EXPECT_TRUE(spotter.spotKeywordsFromLogProbs(alternating(-14.01f), 0.1, vocabulary, -10.0f).detections.empty());
  // Without a threshold from the caller a default applies. For seven tokens its relaxed limit lies
  // between -15.1 and -14.9, which these two calls bracket.
  EXPECT_EQ(spotter.spotKeywordsFromLogProbs(alternating(-14.9f), 0.1, vocabulary, std::nullopt).detections.size(),
            1u);
  EXPECT_TRUE(spotter.spotKeywordsFromLogProbs(alternating(-15.1f), 0.1, vocabulary, std::nullopt).detections.empty());

  // The CTC id list is present but empty, while the other list holds id 0, which would match. The
  // term must be skipped and not fall back to that other list.
  CustomVocabularyTerm emptyCtc("kube", std::nullopt, std::nullopt, std::vector<std::int64_t>{0},
                                std::vector<std::int64_t>{});
  // All frames would match id 0 for free, so only the term rules decide: "kube" has no CTC ids,
  // "ab" is shorter than three characters and "abc" passes.
  const auto skipped = spotter.spotKeywordsFromLogProbs(
      framesAt(0.0f), 0.1, spotterVocabulary({emptyCtc, spotterTerm("ab", {0}), spotterTerm("abc", {0})}), -10.0f);
  ASSERT_EQ(skipped.detections.size(), 1u);
  EXPECT_EQ(skipped.detections[0].term.text, "abc");
  EXPECT_DOUBLE_EQ(skipped.detections[0].endTime, skipped.detections[0].endFrame * 0.1);
  EXPECT_EQ(skipped.totalFrames, 9);
}

TEST(CtcKeywordSpotter, LogSoftmaxAndWindowScoring) {
  // Scores are divided by the temperature first, so 1, 2, 3 become 0.5, 1, 1.5 with a log sum of
  // about 2.180. The bias is taken from the blank alone, after normalising: class 0 ends at 0.5 -
  // 2.180 - 0.5 = -2.180 and class 2 at 1.5 - 2.180 = -0.680. An empty row stays empty.
  const auto rows = CtcKeywordSpotter::applyLogSoftmax({{1.0f, 2.0f, 3.0f}, {}}, 0, 2.0f, 0.5f);
  const float logSum = std::log(std::exp(0.5f) + std::exp(1.0f) + std::exp(1.5f));
  EXPECT_NEAR(rows[0][0], 0.5f - logSum - 0.5f, 1e-6);
  EXPECT_NEAR(rows[0][2], 1.5f - logSum, 1e-6);
  EXPECT_TRUE(rows[1].empty());

  const CtcKeywordSpotter spotter(CtcModels{}, 3);
  CtcKeywordSpotter::LogProbs frames(6, {-9.0f, -9.0f, -9.0f, 0.0f});
  frames[4][1] = 0.0f;
  // The window asks for frames up to 10 but only 6 exist, so its end is cut back. The token is
  // free on frame 4 alone, which gives the half-open range 4 to 5, counted from the start of the
  // matrix and not of the window.
  const auto [score, start, end] = spotter.scoreKeywordInWindow(frames, {1}, 2, 10);
  EXPECT_EQ(score, 0.0f);
  EXPECT_EQ(start, 4);
  EXPECT_EQ(end, 5);
  // A window whose end lies before its start holds no frames. It gives minus infinity, and both
  // bounds equal the requested start.
  const auto [backwards, from, to] = spotter.scoreKeywordInWindow(frames, {1}, 3, 1);
  EXPECT_EQ(backwards, -INFINITY);
  EXPECT_EQ(from, 3);
  EXPECT_EQ(to, 3);
}

TEST(CtcKeywordSpotter, LogSoftmaxMatchesTheReference) {
  const korvello::Json reference =
      korvello::parseJson(korvello::readFileContents(std::string(KORVELLO_CTC_REFERENCE) + "/reference.json"));
  for (const korvello::Json& entry : reference.at("logSoftmax")) {
    const auto raw = entry.at("raw").get<CtcKeywordSpotter::LogProbs>();
    const auto blank = entry.at("blankId").get<std::int64_t>();
    // The same raw scores are checked under two settings. With temperature 1 and bias 0 the result
    // is the ordinary log-softmax, so a mismatch in "tuned" only points at the scaling or the
    // blank bias.
    for (const auto& [key, temperature, bias] :
         {std::tuple{"tuned", 0.7f, 0.25f}, std::tuple{"plain", 1.0f, 0.0f}}) {
      const auto expected = entry.at(key).get<CtcKeywordSpotter::LogProbs>();
      const auto rows = CtcKeywordSpotter::applyLogSoftmax(raw, blank, temperature, bias);
      ASSERT_EQ(rows.size(), expected.size());
      for (std::size_t t = 0; t < rows.size(); ++t) {
        ASSERT_EQ(rows[t].size(), expected[t].size());
        for (std::size_t v = 0; v < rows[t].size(); ++v) EXPECT_NEAR(rows[t][v], expected[t][v], 1e-5) << key;
      }
    }
  }
}

TEST(CtcKeywordSpotter, WindowsFromFrameZeroScoreTheReferencesBestRow) {
  const korvello::Json reference =
      korvello::parseJson(korvello::readFileContents(std::string(KORVELLO_CTC_REFERENCE) + "/reference.json"));
  for (const korvello::Json& entry : reference.at("alignment")) {
    const auto frames = entry.at("frames").get<CtcKeywordSpotter::LogProbs>();
    const auto keyword = entry.at("keyword").get<std::vector<std::int64_t>>();
    // Cases with fewer frames than keyword ids are left out, as the loop below would have no row
    // to look at.
    if (frames.size() < keyword.size()) continue;
    const CtcKeywordSpotter spotter(CtcModels{}, entry.at("blankId").get<std::int64_t>());
    std::optional<korvello::Json> best;
    // Row j - 1 belongs to an alignment over j frames, so a keyword of two ids starts at index 1.
    // Null rows have no alignment and are passed over. The strict comparison keeps the earliest
    // row when scores tie, which fixes the expected start and end.
    for (std::size_t j = keyword.size(); j <= frames.size(); ++j) {
      const korvello::Json& row = entry.at("rows").at(j - 1);
      if (!row.is_null() && (!best || row.at(0).get<double>() > best->at(0).get<double>())) best = row;
    }
    if (!best) continue;
    // The reference holds totals, while the spotter returns a mean over the ids other than -1. For
    // {5, -1, 7} the count is 2, so a total of -3 is expected as -1.5. A keyword made up only of
    // -1 divides by 1, which avoids a division by zero.
    const auto count = std::count_if(keyword.begin(), keyword.end(), [](std::int64_t id) { return id != -1; });
    const double norm = count == 0 ? 1.0 : static_cast<double>(count);
    const auto [score, start, end] =
        spotter.scoreKeywordInWindow(frames, keyword, 0, static_cast<std::int64_t>(frames.size()));
    EXPECT_NEAR(score, best->at(0).get<double>() / norm, 1e-4) << entry.dump();
    EXPECT_EQ(start, best->at(1).get<std::int64_t>()) << entry.dump();
    EXPECT_EQ(end, best->at(2).get<std::int64_t>()) << entry.dump();
  }
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "CtcKeywordSpotter", answers) {
  // The logger belongs to an instance, so a spotter without models is built just to read it. The
  // remaining values are static constants and need no object.
  const CtcKeywordSpotter spotter(CtcModels{}, 3);
  answers.text("logger.subsystem", spotter.logger().subsystem());
  answers.text("logger.category", spotter.logger().category());
  answers.value("blankBias", CtcKeywordSpotter::blankBias);
  answers.value("chunkOverlapSamples", CtcKeywordSpotter::chunkOverlapSamples);
  answers.value("maxModelSamples", CtcKeywordSpotter::maxModelSamples);
  answers.value("sampleRate", CtcKeywordSpotter::sampleRate);
  answers.value("temperature", CtcKeywordSpotter::temperature);
}

}  // namespace
}  // namespace sondrel
