/*
 * Runs the chunk step against scripted models to check token emission, timing, partials and the
 * commit of the stream state. The fixture's encoder writes a script of tokens into its frames, and
 * the decoder, joint and fused functions read them back, using the value in h as the number of
 * tokens emitted so far. Calling run() replaces the script but keeps state_, so emission numbers
 * go on from one call to the next within a test. The caches grow by one per encoder call, which
 * lets a test read off how many chunks were committed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/streaming/encoder_cache_manager.h"
#include "libs/sondrel/streaming/nemotron_chunk_step.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using StepArrays = std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>;

// Stand-ins: encoder frames are 16 wide, element k the token of the k-th
// emission of the chunk's stream (the models count emissions in h); the
// vocabulary has 8 entries with blank 7; the marker fails the joint.
constexpr std::int64_t kStepWidth = 16;
constexpr std::int64_t kStepVocabulary = 8;
constexpr float kStepBlank = 7;
// Lies outside the vocabulary range 0 to 7, so it cannot be mistaken for a token or the blank.
constexpr float kStepMarker = -5;
const std::vector<std::int64_t> kStepState{2, 1, 4};

korvello::MLFeatureDescription stepFeature(std::string name, std::vector<std::int64_t> shape,
                                           MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  korvello::MLMultiArrayConstraint constraint;
  constraint.dataType = type;
  // Must come before the move below, which leaves shape without its dimensions.
  constraint.shapeConstraint.sizeRangeForDimension.assign(shape.size(), {0, -1});
  constraint.shape = std::move(shape);
  return {std::move(name), korvello::MLFeatureType::multiArray, constraint};
}

std::shared_ptr<MLMultiArray> stepFilled(std::vector<std::int64_t> shape, float value,
                                         MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  auto array = MLMultiArray::make(std::move(shape), type);
  for (std::int64_t i = 0; i < array->count(); ++i) array->setFloatValue(i, value);
  return array;
}

// Reads the frame at the emission number and gives that token the only non-zero score, so the
// greedy search must choose it. With two tokens already emitted and frame element 2 holding 3,
// logit 3 becomes 1. An emission number of 16 or more lies past the frame and gives blank, which
// ends the frame instead of reading out of bounds.
std::shared_ptr<MLMultiArray> stepLogits(const MLMultiArray& frame, float emitted) {
  const auto index = static_cast<std::int64_t>(emitted);
  const float token = index < frame.count() ? frame.floatValue(index) : kStepBlank;
  // Has to be checked before the value serves as an index, since -5 is no valid logit position.
  if (token == kStepMarker) throw std::runtime_error("marker frame");
  auto logits = stepFilled({1, 1, 1, kStepVocabulary}, 0);
  logits->setFloatValue(static_cast<std::int64_t>(token), 1);
  return logits;
}

// Adapts a lambda to the model interface and counts its calls. The count rises before the body
// runs, so a call that throws is counted as well; it is mutable because predict is const.
class StepFunction final : public korvello::MLModelComputation {
public:
  explicit StepFunction(std::function<StepArrays(const StepArrays&)> body) : body_(std::move(body)) {}
  StepArrays predict(const StepArrays& inputs) const override {
    ++calls;
    return body_(inputs);
  }
  mutable std::atomic<int> calls{0};

private:
  std::function<StepArrays(const StepArrays&)> body_;
};

// Takes the function as a shared pointer, so two models with different descriptions can run the
// same one, as the normal and the silent encoder do.
std::shared_ptr<const korvello::MLModel> stepModel(const std::vector<korvello::MLFeatureDescription>& inputs,
                                                   const std::vector<korvello::MLFeatureDescription>& outputs,
                                                   std::shared_ptr<StepFunction> function) {
  korvello::MLModelDescription description;
  for (const auto& input : inputs) description.inputDescriptionsByName[input.name] = input;
  for (const auto& output : outputs) description.outputDescriptionsByName[output.name] = output;
  return korvello::MLModel::computed(std::move(description), std::move(function));
}

// Raises h and c by one on each call. The step keeps the new arrays only when a token is emitted,
// so h_in equals the number of tokens emitted and a blank leaves it unchanged.
StepArrays stepNextState(const StepArrays& in) {
  return {{"h_out", stepFilled(kStepState, in.at("h_in")->floatValue(0) + 1)},
          {"c_out", stepFilled(kStepState, in.at("c_in")->floatValue(0) + 1)}};
}

class NemotronChunkStepTest : public ::testing::Test {
protected:
  NemotronChunkStepTest() {
    // The numbers belong together: 19 total mel frames are the 10 of the chunk plus 9 from the mel
    // cache, and run() passes 1600 samples, which is 10 * 160.
    config_.melFeatures = 8;
    config_.chunkMelFrames = 10;
    config_.totalMelFrames = 19;
    config_.blankIdx = 7;
    encoderCalls_ = std::make_shared<StepFunction>([this](const StepArrays& in) {
      // Once the script is used up its last entry repeats. The script must not be empty, as size()
      // - 1 would wrap around; run() always stores one entry.
      const auto& frames = script_.at(std::min(encoderRuns_++, script_.size() - 1));
      const auto count = static_cast<std::int64_t>(frames.size());
      auto encoded = stepFilled({1, kStepWidth, count}, kStepBlank);
      for (std::int64_t t = 0; t < count; ++t) {
        for (const auto& [emission, token] : frames[static_cast<std::size_t>(t)]) {
          // The array is laid out as {1, width, count}, so an element lies at emission * count +
          // t. For four frames, emission 10 on frame 3 is element 10 * 4 + 3 = 43.
          encoded->setFloatValue(emission * count + t, token);
        }
      }
      StepArrays out{{"cache_channel_out", stepFilled({1, 2}, in.at("cache_channel")->floatValue(0) + 1)},
                     {"cache_time_out", stepFilled({1, 2}, in.at("cache_time")->floatValue(0) + 1)},
                     {"cache_len_out", stepFilled({1}, in.at("cache_len")->floatValue(0) + 1, MLMultiArrayDataType::int32)}};
      // The flag is switched together with silentEncoder_, so that what the function returns
      // agrees with the outputs the model declares.
      if (encoderGivesFrames_) out["encoded"] = encoded;
      return out;
    });
    decoderCalls_ = std::make_shared<StepFunction>([](const StepArrays& in) {
      StepArrays out = stepNextState(in);
      // Passes on h_in, not h_out: the joint needs the count before this call, so the first token
      // is emission 0. The second dimension of two frames gives the step something to cut, as the
      // joint takes a single decoder frame.
      out["decoder_out"] = stepFilled({1, 3, 2}, in.at("h_in")->floatValue(0));
      return out;
    });
    jointCalls_ = std::make_shared<StepFunction>([](const StepArrays& in) {
      return StepArrays{{"logits", stepLogits(*in.at("encoder"), in.at("decoder")->floatValue(0))}};
    });
    fusedCalls_ = std::make_shared<StepFunction>([](const StepArrays& in) {
      StepArrays out = stepNextState(in);
      // Uses h_in directly where the separate joint gets the same value through decoder_out, so
      // one script yields the same tokens on both paths.
      out["logits"] = stepLogits(*in.at("encoder"), in.at("h_in")->floatValue(0));
      return out;
    });
    const auto token = stepFeature("token", {1, 1}, MLMultiArrayDataType::int32);
    const auto tokenLength = stepFeature("token_length", {1}, MLMultiArrayDataType::int32);
    const auto h = stepFeature("h_in", kStepState), c = stepFeature("c_in", kStepState);
    const auto hOut = stepFeature("h_out", kStepState), cOut = stepFeature("c_out", kStepState);
    const auto frame = stepFeature("encoder", {1, kStepWidth, 1});
    const auto logits = stepFeature("logits", {1, 1, 1, kStepVocabulary});
    const std::vector<korvello::MLFeatureDescription> encoderInputs{
        stepFeature("mel", {1, 8, 19}), stepFeature("mel_length", {1}, MLMultiArrayDataType::int32),
        stepFeature("cache_channel", {1, 2}), stepFeature("cache_time", {1, 2}),
        stepFeature("cache_len", {1}, MLMultiArrayDataType::int32)};
    std::vector<korvello::MLFeatureDescription> cacheOutputs{
        stepFeature("cache_channel_out", {1, 2}), stepFeature("cache_time_out", {1, 2}),
        stepFeature("cache_len_out", {1}, MLMultiArrayDataType::int32)};
    // Built before "encoded" is added to the list below; in the other order the silent encoder
    // would declare that output too.
    silentEncoder_ = stepModel(encoderInputs, cacheOutputs, encoderCalls_);
    cacheOutputs.push_back(stepFeature("encoded", {1, kStepWidth, -1}));
    models_.encoder = stepModel(encoderInputs, cacheOutputs, encoderCalls_);
    models_.decoder = stepModel({token, tokenLength, h, c}, {stepFeature("decoder_out", {1, 3, 2}), hOut, cOut},
                                decoderCalls_);
    models_.joint = stepModel({frame, stepFeature("decoder", {1, 3, 1})}, {logits}, jointCalls_);
    fused_ = stepModel({token, tokenLength, h, c, frame}, {logits, hOut, cOut}, fusedCalls_);

    front_ = std::make_shared<AudioMelSpectrogram>(16000, 8, 512, 160, 400, 0.97f, 1, 0x1p-24f,
                                                   AudioMelSpectrogram::LogFloorMode::additive, false);
    // Only ids 0 to 4 have pieces, so scripts that check text stay within them. Piece 4 has no
    // word mark and would join the word before it.
    korvello::writeFileContents((std::filesystem::path(scratch_.path()) / "vocab.json").string(),
                                R"({"0": "▁zero", "1": "▁one", "2": "▁two", "3": "▁three", "4": "s"})");
    tokenizer_ = std::make_unique<Tokenizer>(std::filesystem::path(scratch_.path()) / "vocab.json");
    const auto caches = EncoderCacheManager::createInitialCaches({{1, 2}, {1, 2}, {1}});
    // The mel cache stays null, as at the start of a stream, and the first run has to create it.
    state_.cacheChannel = caches.channel;
    state_.cacheTime = caches.time;
    state_.cacheLen = caches.len;
    state_.hState = stepFilled(kStepState, 0);
    state_.cState = stepFilled(kStepState, 0);
    // Starts from the blank id, so a test can see that lastToken has not moved when nothing was
    // emitted.
    state_.lastToken = 7;
  }

  // One chunk over the scripted frames; partials land in partials_.
  void run(std::vector<std::map<std::int64_t, float>> frames, bool withTokenizer = true) {
    // Each inner map is one encoder frame, from emission number to token; unlisted emissions are
    // blank. An empty outer list means an encoder that returns zero frames.
    script_ = {std::move(frames)};
    encoderRuns_ = 0;
    const NemotronMelExtractor extractor(front_, 8, 160);
    const std::function<void(const std::string&)> onPartial = [this](const std::string& text) {
      partials_.push_back(text);
    };
    // The step holds the config, models and callback by reference and the extractor by pointer, so
    // these locals and members must outlive the call to process.
    const NemotronChunkStep step{config_, &extractor, models_, withTokenizer ? tokenizer_.get() : nullptr, onPartial};
    // The sample values have no influence on the tokens, because the scripted encoder ignores the
    // mel input.
    step.process(state_, std::vector<float>(1600, 0.1f));
  }

  std::vector<std::int64_t> tokenIds() const { return state_.accumulatedTokenIds; }

  NemotronStreamingConfig config_;
  NemotronModels models_;
  std::shared_ptr<const korvello::MLModel> fused_;
  std::shared_ptr<const korvello::MLModel> silentEncoder_;  // gives the caches, no "encoded"
  std::shared_ptr<StepFunction> encoderCalls_, decoderCalls_, jointCalls_, fusedCalls_;
  std::vector<std::vector<std::map<std::int64_t, float>>> script_;
  std::size_t encoderRuns_ = 0;
  bool encoderGivesFrames_ = true;
  std::shared_ptr<AudioMelSpectrogram> front_;
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("nemotron-step");
  std::unique_ptr<Tokenizer> tokenizer_;
  NemotronStreamState state_;
  std::vector<std::string> partials_;
};

TEST_F(NemotronChunkStepTest, ZeroFramesAndBlankFramesEmitNothingButCountTheChunk) {
  // Even without frames the chunk is committed: the caches advance and the chunk counter rises,
  // while the frame base stays at 0.
  run({});
  EXPECT_EQ(state_.absoluteFrameBase, 0);
  EXPECT_EQ(state_.processedChunks, 1);
  EXPECT_EQ(state_.cacheLen->floatValue(0), 1.0f) << "the caches follow the encoder";
  ASSERT_NE(state_.melCache, nullptr);
  // The new mel cache holds 9 frames, the 19 of the encoder input less the 10 of a chunk.
  EXPECT_EQ(state_.melCache->shape(), (std::vector<std::int64_t>{1, 8, 9}));
  run({{}, {}, {}});
  EXPECT_EQ(state_.absoluteFrameBase, 3);
  EXPECT_EQ(state_.lastToken, 7);
  // The decoder was called on all three frames, yet its new state was dropped each time because
  // blank won.
  EXPECT_EQ(state_.hState->floatValue(0), 0.0f);
  EXPECT_TRUE(tokenIds().empty());
  EXPECT_TRUE(partials_.empty());
  EXPECT_EQ(state_.processedChunks, 2);
}

TEST_F(NemotronChunkStepTest, TenTokensEndAFrameAndTimesCountFromTheFrameBase) {
  std::map<std::int64_t, float> crowded;
  // Tokens alternate 1, 2, 1, 2 and so on, so emission 9, the last one the cap allows, is a 2.
  // Emission 10 is scripted on frame 0 only; the blank frame 1 therefore shows that the cap moved
  // the search on.
  for (std::int64_t k = 0; k < 11; ++k) crowded[k] = static_cast<float>(1 + k % 2);
  run({crowded, {}});
  EXPECT_EQ(tokenIds().size(), 10u) << "the eleventh emission was reachable only on frame 0";
  EXPECT_EQ(state_.accumulatedTokenTimings.back().startTime, 0.0);
  EXPECT_EQ(state_.lastToken, 2);
  EXPECT_EQ(state_.hState->floatValue(0), 10.0f);

  // Moves the stream ahead so that the times must come from the base and not from the index within
  // the chunk.
  state_.absoluteFrameBase = 140;
  // Ten tokens already exist, so the next is emission 10. It sits on frame 3, which gives 140 + 3
  // = 143 and a start of 11.44 s.
  run({{}, {}, {}, {{10, 3}}});
  const auto& timing = state_.accumulatedTokenTimings.back();
  EXPECT_EQ(timing.tokenId, 3);
  EXPECT_EQ(timing.token, "▁three");
  EXPECT_DOUBLE_EQ(timing.startTime, 11.44);
  EXPECT_DOUBLE_EQ(timing.endTime, 11.52);
  EXPECT_EQ(timing.confidence, 1.0f);
  EXPECT_EQ(state_.absoluteFrameBase, 144);
  // The partial covers every token so far, the leading "▁" gives no space.
  ASSERT_EQ(partials_.size(), 2u);
  EXPECT_EQ(partials_.back(), "one two one two one two one two one two three");
}

TEST_F(NemotronChunkStepTest, WithoutATokenizerTextsAreEmptyAndNoPartialIsSent) {
  // The second token is keyed 1 because the first one raised the count, though it sits on another
  // frame.
  run({{{0, 1}}, {{1, 4}}}, false);
  EXPECT_EQ(tokenIds(), (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(state_.accumulatedTokenTimings.front().token, "");
  EXPECT_TRUE(partials_.empty());
}

TEST_F(NemotronChunkStepTest, TheFusedModelRunsAloneButTheSeparateOnesAreRequired) {
  models_.decoderJoint = fused_;
  // Two tokens on one frame need three fused calls, the third returning blank. The separate models
  // must not be touched.
  run({{{0, 1}, {1, 2}}});
  EXPECT_EQ(tokenIds(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_GT(fusedCalls_->calls.load(), 0);
  EXPECT_EQ(decoderCalls_->calls.load(), 0);
  EXPECT_EQ(jointCalls_->calls.load(), 0);
  // The fused model is still loaded here, so the error comes from the check at the start and not
  // from a call to the joint.
  models_.joint = nullptr;
  try {
    run({{{2, 1}}});
    ADD_FAILURE() << "ran without the joint";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
  }
}

TEST_F(NemotronChunkStepTest, AFailedChunkLeavesTheStreamAsAfterThePreviousChunk) {
  run({{{0, 1}}});
  const NemotronStreamState before = state_;
  // Arrays are compared by pointer. The step replaces arrays on commit, so the same pointer means
  // that nothing was taken over.
  const auto expectUnchanged = [&](const char* what) {
    EXPECT_EQ(state_.cacheChannel, before.cacheChannel) << what;
    EXPECT_EQ(state_.cacheLen, before.cacheLen) << what;
    EXPECT_EQ(state_.melCache, before.melCache) << what;
    EXPECT_EQ(state_.hState, before.hState) << what;
    EXPECT_EQ(state_.lastToken, before.lastToken) << what;
    EXPECT_EQ(state_.accumulatedTokenIds, before.accumulatedTokenIds) << what;
    EXPECT_EQ(state_.accumulatedTokenTimings, before.accumulatedTokenTimings) << what;
    EXPECT_EQ(state_.absoluteFrameBase, before.absoluteFrameBase) << what;
    EXPECT_EQ(state_.processedChunks, before.processedChunks) << what;
  };
  // Frame 0 emits 2, frame 1 fails its joint.
  EXPECT_THROW(run({{{1, 2}}, {{2, kStepMarker}}}), std::exception);
  // Frame 0 had already produced a token, new decoder state and new caches in the copy when frame
  // 1 threw.
  expectUnchanged("marker");
  encoderGivesFrames_ = false;
  const auto encoder = models_.encoder;
  models_.encoder = silentEncoder_;
  try {
    run({{{1, 2}}});
    ADD_FAILURE() << "decoded without frames";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.payload(), "Encoder failed to produce output");
  }
  expectUnchanged("no output");
  // The one partial stems from the first chunk; the token found before the marker was not
  // reported.
  EXPECT_EQ(partials_.size(), 1u);
  // A retry decodes over the same state.
  encoderGivesFrames_ = true;
  models_.encoder = encoder;
  run({{{1, 2}}});
  // Emission number 1 is used again, as in both failed attempts, and still matches, so they did
  // not advance the count. The cache length of 2 stands for the two committed chunks.
  EXPECT_EQ(tokenIds(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(state_.cacheLen->floatValue(0), 2.0f);
}

}  // namespace
}  // namespace sondrel
