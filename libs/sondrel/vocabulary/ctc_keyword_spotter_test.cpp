#include "libs/sondrel/vocabulary/ctc_keyword_spotter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <cmath>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::testing::blockingWait;
using SpotterArrayMap = std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>;

// Three tokens and the blank 3; a frame of amplitude 0.01 (v + 1) codes token v.
constexpr std::int64_t kSpotterClasses = 4;
constexpr std::int64_t kSpotterFrames = 188;
constexpr std::int64_t kSpotterHop = 1277;

// Runs at the start of every front-end prediction when set.
std::function<void()> spotterMelHook;

korvello::MLFeatureDescription spotterFeature(std::string name, std::vector<std::int64_t> shape,
                                              MLMultiArrayDataType type) {
  korvello::MLMultiArrayConstraint constraint;
  constraint.dataType = type;
  constraint.shapeConstraint.sizeRangeForDimension.assign(shape.size(), {0, -1});
  constraint.shape = std::move(shape);
  return {std::move(name), korvello::MLFeatureType::multiArray, constraint};
}

struct SpotterStandIn {
  std::vector<std::int64_t> audioShape{1, 240000};
  bool melLength = true;
  bool zeroMelLength = false;
  std::string scoresName = "ctc_head_raw_output";
  bool rank4 = false;
  bool rank2 = false;
  MLMultiArrayDataType scoresType = MLMultiArrayDataType::float32;
};

// Frame means of the padded audio, as [1, 1, 188].
class SpotterMelComputation final : public korvello::MLModelComputation {
public:
  SpotterMelComputation(SpotterStandIn options, std::shared_ptr<std::atomic<int>> runs)
      : options_(std::move(options)), runs_(std::move(runs)) {}
  SpotterArrayMap predict(const SpotterArrayMap& inputs) const override {
    ++*runs_;
    if (spotterMelHook) spotterMelHook();
    const MLMultiArray& audio = *inputs.at("audio");
    auto features = MLMultiArray::make({1, 1, kSpotterFrames}, MLMultiArrayDataType::float32);
    for (std::int64_t frame = 0; frame < kSpotterFrames; ++frame) {
      double sum = 0.0;
      for (std::int64_t i = frame * kSpotterHop; i < std::min((frame + 1) * kSpotterHop, audio.count()); ++i) {
        sum += audio.floatValue(i);
      }
      features->setFloatValue(frame, static_cast<float>(sum / kSpotterHop));
    }
    SpotterArrayMap outputs{{"melspectrogram_features", features}};
    if (options_.melLength) {
      auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
      const float samples = inputs.at("audio_length")->floatValue(0);
      bool silent = true;
      for (std::int64_t i = 0; i < audio.count() && silent; ++i) silent = audio.floatValue(i) == 0.0f;
      length->setFloatValue(0, options_.zeroMelLength && silent ? 0.0f : std::ceil(samples / kSpotterHop));
      outputs.emplace("mel_length", length);
    }
    return outputs;
  }

private:
  SpotterStandIn options_;
  std::shared_ptr<std::atomic<int>> runs_;
};

// Scores −2·10⁵ (x − c_v)² with c_blank = 0 and c_v = 0.01 (v + 1).
class SpotterEncoderComputation final : public korvello::MLModelComputation {
public:
  explicit SpotterEncoderComputation(SpotterStandIn options) : options_(std::move(options)) {}
  SpotterArrayMap predict(const SpotterArrayMap& inputs) const override {
    const MLMultiArray& features = *inputs.at("melspectrogram_features");
    std::vector<std::int64_t> shape = options_.rank4   ? std::vector<std::int64_t>{1, kSpotterClasses, 1, kSpotterFrames}
                                      : options_.rank2 ? std::vector<std::int64_t>{1, 2}
                                                       : std::vector<std::int64_t>{1, kSpotterFrames, kSpotterClasses};
    auto scores = MLMultiArray::make(shape, options_.scoresType);
    if (!options_.rank2) {
      for (std::int64_t t = 0; t < kSpotterFrames; ++t) {
        const float x = features.floatValue(t);
        for (std::int64_t v = 0; v < kSpotterClasses; ++v) {
          const float centre = v == kSpotterClasses - 1 ? 0.0f : 0.01f * static_cast<float>(v + 1);
          const float value = -2e5f * (x - centre) * (x - centre);
          scores->setFloatValue(options_.rank4 ? v * kSpotterFrames + t : t * kSpotterClasses + v, value);
        }
      }
    }
    return {{options_.scoresName, scores}};
  }

private:
  SpotterStandIn options_;
};

struct SpotterRig {
  CtcKeywordSpotter spotter;
  std::shared_ptr<std::atomic<int>> melRuns;
};

SpotterRig spotterRig(const SpotterStandIn& options = {}) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  korvello::MLModelDescription mel;
  mel.inputDescriptionsByName.emplace("audio", spotterFeature("audio", options.audioShape, MLMultiArrayDataType::float32));
  mel.inputDescriptionsByName.emplace("audio_length", spotterFeature("audio_length", {1}, MLMultiArrayDataType::int32));
  mel.outputDescriptionsByName.emplace("melspectrogram_features",
                                       spotterFeature("melspectrogram_features", {1, 1, kSpotterFrames},
                                                      MLMultiArrayDataType::float32));
  if (options.melLength) {
    mel.outputDescriptionsByName.emplace("mel_length", spotterFeature("mel_length", {1}, MLMultiArrayDataType::int32));
  }
  korvello::MLModelDescription encoder;
  encoder.inputDescriptionsByName.emplace("melspectrogram_features",
                                          spotterFeature("melspectrogram_features", {1, 1, kSpotterFrames},
                                                         MLMultiArrayDataType::float32));
  encoder.inputDescriptionsByName.emplace("mel_length", spotterFeature("mel_length", {1}, MLMultiArrayDataType::int32));
  encoder.inputDescriptionsByName.emplace("input_1",
                                          spotterFeature("input_1", {1, 1, 1, 1}, MLMultiArrayDataType::float16));
  encoder.outputDescriptionsByName.emplace(options.scoresName,
                                           spotterFeature(options.scoresName, {1, kSpotterFrames, kSpotterClasses},
                                                          options.scoresType));
  CtcModels models{korvello::MLModel::computed(mel, std::make_shared<SpotterMelComputation>(options, runs)),
                   korvello::MLModel::computed(encoder, std::make_shared<SpotterEncoderComputation>(options)),
                   std::make_shared<const korvello::MLModelConfiguration>(CtcModels::defaultConfiguration()),
                   std::make_shared<const TokenVocabulary>(), CtcModelVariant::ctc110m};
  return {CtcKeywordSpotter(std::move(models), kSpotterClasses - 1), runs};
}

// Audio whose frames code the given tokens, silence elsewhere.
std::vector<float> spotterCodedAudio(std::size_t samples, const std::map<std::int64_t, std::int64_t>& tokenAtFrame) {
  std::vector<float> audio(samples, 0.0f);
  for (const auto& [frame, token] : tokenAtFrame) {
    for (std::int64_t i = frame * kSpotterHop; i < (frame + 1) * kSpotterHop && i < static_cast<std::int64_t>(samples);
         ++i) {
      audio[static_cast<std::size_t>(i)] = 0.01f * static_cast<float>(token + 1);
    }
  }
  return audio;
}

CustomVocabularyContext spotterVocabulary(std::vector<CustomVocabularyTerm> terms, std::int64_t minTermLength = 3) {
  CustomVocabularyContext context;
  context.terms = std::move(terms);
  context.minTermLength = minTermLength;
  return context;
}

CustomVocabularyTerm spotterTerm(std::string text, std::vector<std::int64_t> ids) {
  return CustomVocabularyTerm(std::move(text), std::nullopt, std::nullopt, std::nullopt, std::move(ids));
}

TEST(CtcKeywordSpotter, CodedAudioGivesTheCodedTermAtItsFrames) {
  for (const SpotterStandIn& options :
       {SpotterStandIn{}, SpotterStandIn{.audioShape = {240000}, .melLength = false},
        SpotterStandIn{.scoresName = "ctc_head_output", .rank4 = true},
        SpotterStandIn{.scoresType = MLMultiArrayDataType::float16}}) {
    const SpotterRig rig = spotterRig(options);
    const auto result = blockingWait([&] {
      return rig.spotter.spotKeywordsWithLogProbs(spotterCodedAudio(240000, {{20, 0}, {21, 1}, {22, 2}}),
                                                  spotterVocabulary({spotterTerm("abc", {0, 1, 2}),
                                                                     spotterTerm("cab", {2, 0, 1})}),
                                                  std::nullopt);
    });
    ASSERT_EQ(result.detections.size(), 1u);
    EXPECT_EQ(result.detections[0].term.text, "abc");
    EXPECT_EQ(result.detections[0].startFrame, 20);
    EXPECT_EQ(result.detections[0].endFrame, 23);
    EXPECT_NEAR(result.detections[0].score, 0.0f, 1e-3);
    EXPECT_EQ(result.totalFrames, 188);
    EXPECT_DOUBLE_EQ(result.detections[0].startTime, 20 * 240000.0 / 188 / 16000);
  }
}

TEST(CtcKeywordSpotter, WindowsTrimAndMergeFrames) {
  const SpotterRig rig = spotterRig();
  struct Row {
    std::size_t samples;
    std::int64_t frames;
    double duration;
    int runs;
  };
  for (const Row& row : {Row{8000, 7, 8000.0 / 7 / 16000, 1}, Row{240000, 188, 240000.0 / 188 / 16000, 1},
                         Row{240001, 189, 240000.0 / 188 / 16000, 2}, Row{448000, 351, 240000.0 / 188 / 16000, 2},
                         Row{480000, 377, 240000.0 / 188 / 16000, 3}}) {
    rig.melRuns->store(0);
    const auto result = blockingWait([&] {
      return rig.spotter.spotKeywordsWithLogProbs(std::vector<float>(row.samples, 0.0f), spotterVocabulary({}),
                                                  std::nullopt);
    });
    EXPECT_EQ(result.totalFrames, row.frames) << row.samples;
    EXPECT_EQ(result.logProbs.size(), static_cast<std::size_t>(row.frames)) << row.samples;
    EXPECT_DOUBLE_EQ(result.frameDuration, row.duration) << row.samples;
    EXPECT_EQ(rig.melRuns->load(), row.runs) << row.samples;
  }
  rig.melRuns->store(0);
  const auto empty = blockingWait(
      [&] { return rig.spotter.spotKeywordsWithLogProbs({}, spotterVocabulary({}), std::nullopt); });
  EXPECT_EQ(empty.totalFrames, 0);
  EXPECT_EQ(rig.melRuns->load(), 0);
}

TEST(CtcKeywordSpotter, ACallCancelledDuringTheFirstWindowRunsNoOther) {
  const SpotterRig rig = spotterRig();
  std::promise<korvello::TaskHandle<CtcKeywordSpotter::SpotKeywordsResult>> handlePromise;
  std::shared_future<korvello::TaskHandle<CtcKeywordSpotter::SpotKeywordsResult>> handleFuture =
      handlePromise.get_future().share();
  spotterMelHook = [handleFuture] { handleFuture.get().cancel(); };
  auto handle = korvello::spawn(korvello::TaskPriority::medium, [&]() {
    return rig.spotter.spotKeywordsWithLogProbs(std::vector<float>(480000, 0.0f), spotterVocabulary({}),
                                                std::nullopt);
  });
  handlePromise.set_value(handle);
  EXPECT_THROW(blockingWait([&] { return handle.value(); }), korvello::CancellationError);
  spotterMelHook = nullptr;
  EXPECT_EQ(rig.melRuns->load(), 1);
}

TEST(CtcKeywordSpotter, MalformedOutputsFailWithTheirTexts) {
  const std::vector<std::pair<SpotterStandIn, std::string>> rows{
      {SpotterStandIn{.rank2 = true}, "ASR processing failed: Unexpected CTC output rank: [1, 2]"},
      {SpotterStandIn{.scoresName = "other"},
       "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
       "ctc_head_output)"},
      {SpotterStandIn{.zeroMelLength = true}, "ASR processing failed: Invalid mel_length for CTC encoder input"},
  };
  // Only the last window (from 416,000 on) is silent.
  std::vector<float> audio(480000, 0.0f);
  std::fill(audio.begin(), audio.begin() + 416000, 0.02f);
  for (const auto& [options, text] : rows) {
    const SpotterRig rig = spotterRig(options);
    try {
      blockingWait([&] { return rig.spotter.spotKeywordsWithLogProbs(audio, spotterVocabulary({}), std::nullopt); });
      ADD_FAILURE() << text;
    } catch (const ASRError& error) {
      EXPECT_EQ(std::string(error.what()), text);
    }
  }
}

TEST(CtcKeywordSpotter, ThresholdsRelaxPerTokenBeyondThreeAndTermsNeedIdsAndLength) {
  const SpotterRig rig = spotterRig();
  // Seven frames of token 0 at the given log-probability, blanks free.
  const auto framesAt = [](float value) {
    CtcKeywordSpotter::LogProbs frames(9, {-100.0f, -100.0f, -100.0f, 0.0f});
    for (std::size_t t = 1; t <= 7; ++t) frames[t][0] = value;
    return frames;
  };
  // Seven equal ids need a blank between each two: token, blank, token ...
  const auto alternating = [](float value) {
    CtcKeywordSpotter::LogProbs frames(13, {-100.0f, -100.0f, -100.0f, 0.0f});
    for (std::size_t t = 0; t < 7; ++t) frames[2 * t][0] = value;
    return frames;
  };
  const auto vocabulary = spotterVocabulary({spotterTerm("seven", std::vector<std::int64_t>(7, 0))});
  EXPECT_EQ(rig.spotter.spotKeywordsFromLogProbs(alternating(-14.0f), 0.1, vocabulary, -10.0f).detections.size(), 1u);
  EXPECT_TRUE(rig.spotter.spotKeywordsFromLogProbs(alternating(-14.01f), 0.1, vocabulary, -10.0f).detections.empty());
  EXPECT_EQ(rig.spotter.spotKeywordsFromLogProbs(alternating(-14.9f), 0.1, vocabulary, std::nullopt).detections.size(),
            1u);
  EXPECT_TRUE(rig.spotter.spotKeywordsFromLogProbs(alternating(-15.1f), 0.1, vocabulary, std::nullopt).detections.empty());

  CustomVocabularyTerm emptyCtc("kube", std::nullopt, std::nullopt, std::vector<std::int64_t>{0},
                                std::vector<std::int64_t>{});
  const auto skipped = rig.spotter.spotKeywordsFromLogProbs(
      framesAt(0.0f), 0.1, spotterVocabulary({emptyCtc, spotterTerm("ab", {0}), spotterTerm("abc", {0})}), -10.0f);
  ASSERT_EQ(skipped.detections.size(), 1u);
  EXPECT_EQ(skipped.detections[0].term.text, "abc");
  EXPECT_DOUBLE_EQ(skipped.detections[0].endTime, skipped.detections[0].endFrame * 0.1);
  EXPECT_EQ(skipped.totalFrames, 9);
}

TEST(CtcKeywordSpotter, LogSoftmaxAndWindowScoring) {
  const auto rows = CtcKeywordSpotter::applyLogSoftmax({{1.0f, 2.0f, 3.0f}, {}}, 0, 2.0f, 0.5f);
  const float logSum = std::log(std::exp(0.5f) + std::exp(1.0f) + std::exp(1.5f));
  EXPECT_NEAR(rows[0][0], 0.5f - logSum - 0.5f, 1e-6);
  EXPECT_NEAR(rows[0][2], 1.5f - logSum, 1e-6);
  EXPECT_TRUE(rows[1].empty());

  const SpotterRig rig = spotterRig();
  CtcKeywordSpotter::LogProbs frames(6, {-9.0f, -9.0f, -9.0f, 0.0f});
  frames[4][1] = 0.0f;
  const auto [score, start, end] = rig.spotter.scoreKeywordInWindow(frames, {1}, 2, 10);
  EXPECT_EQ(score, 0.0f);
  EXPECT_EQ(start, 4);
  EXPECT_EQ(end, 5);
  const auto [backwards, from, to] = rig.spotter.scoreKeywordInWindow(frames, {1}, 3, 1);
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
    if (frames.size() < keyword.size()) continue;
    const CtcKeywordSpotter spotter(CtcModels{}, entry.at("blankId").get<std::int64_t>());
    std::optional<korvello::Json> best;
    for (std::size_t j = keyword.size(); j <= frames.size(); ++j) {
      const korvello::Json& row = entry.at("rows").at(j - 1);
      if (!row.is_null() && (!best || row.at(0).get<double>() > best->at(0).get<double>())) best = row;
    }
    if (!best) continue;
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
  const SpotterRig rig = spotterRig();
  answers.text("logger.subsystem", rig.spotter.logger().subsystem());
  answers.text("logger.category", rig.spotter.logger().category());
  answers.value("blankBias", CtcKeywordSpotter::blankBias);
  answers.value("chunkOverlapSamples", CtcKeywordSpotter::chunkOverlapSamples);
  answers.value("maxModelSamples", CtcKeywordSpotter::maxModelSamples);
  answers.value("sampleRate", CtcKeywordSpotter::sampleRate);
  answers.value("temperature", CtcKeywordSpotter::temperature);
}

}  // namespace
}  // namespace sondrel
