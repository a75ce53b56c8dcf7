// The joint inference layer and the TDT greedy decoders over the Parakeet
// stand-ins: the encoder output is built by hand, codes in rows 0-11 of each
// frame, so every decision of the loop is chosen by the test.
#include "libs/sondrel/asr/tdt/tdt_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/runtime/aligned_memory_utils.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLModel;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

std::shared_ptr<MLModel> decoderTestModel(const std::string& relative) {
  return MLModel::load(fs::path(KORVELLO_PARAKEET_MODELS) / relative);
}

struct DecoderTestModels {
  std::shared_ptr<MLModel> v3Decoder = decoderTestModel("parakeet-tdt-0.6b-v3/Decoder.mlmodelc");
  std::shared_ptr<MLModel> v3Joint = decoderTestModel("parakeet-tdt-0.6b-v3/JointDecisionv3.mlmodelc");
  std::shared_ptr<MLModel> v2Decoder = decoderTestModel("parakeet-tdt-0.6b-v2/Decoder.mlmodelc");
  std::shared_ptr<MLModel> v2Joint = decoderTestModel("parakeet-tdt-0.6b-v2/JointDecision.mlmodelc");
};

// Loaded once on first use and shared by the tests, which keep what changes during decoding in
// their own states.
const DecoderTestModels& decoderTestModels() {
  static const DecoderTestModels models;
  return models;
}

struct DecoderCode {
  std::int64_t token = 0;
  // An index into durationBins, not a frame count; with the default bins, index 1 happens to mean
  // one frame.
  std::int64_t durationIndex = 1;
  bool once = true;
  float probability = 0.75f;
  std::vector<float> topKIds = {};
  std::vector<float> topKLogits = {};
};

// [1, 1024, frames] with the codes in rows 0-11 of their frames.
std::shared_ptr<MLMultiArray> codedEncoderOutput(std::int64_t frames,
                                                 const std::vector<std::pair<std::int64_t, DecoderCode>>& codes) {
  auto output = MLMultiArray::make({1, 1024, frames}, MLMultiArrayDataType::float32);
  for (const auto& [frame, code] : codes) {
    // Rows 0 to 3 hold the token, duration index, probability and once flag, rows 4 to 7 the top-K
    // ids and rows 8 to 11 their logits, each group padded with zeros to four.
    std::vector<float> rows = {static_cast<float>(code.token), static_cast<float>(code.durationIndex), code.probability,
                               code.once ? 1.0f : 0.0f};
    for (std::size_t i = 0; i < 4; ++i) rows.push_back(i < code.topKIds.size() ? code.topKIds[i] : 0.0f);
    for (std::size_t i = 0; i < 4; ++i) rows.push_back(i < code.topKLogits.size() ? code.topKLogits[i] : 0.0f);
    // Elements run row by row, so row r of a frame sits at r * frames + frame: with 10 frames, the
    // probability of frame 9 is element 2 * 10 + 9 = 29.
    for (std::size_t r = 0; r < rows.size(); ++r) output->setFloatValue(static_cast<std::int64_t>(r) * frames + frame, rows[r]);
  }
  return output;
}

// Of the TDT tuning only the blank id and the symbol limit are set here. The expected numbers
// below rest on the other defaults: bins 0 to 4, 150 tokens per call and a flush that ends after
// five blanks in a row.
ASRConfig decoderTestConfig(std::int64_t blank, std::int64_t maxSymbols = 10) {
  TdtConfig tdt;
  tdt.blankId = blank;
  tdt.maxSymbolsPerStep = maxSymbols;
  const ASRConfig& base = ASRConfig::defaultConfig();
  return ASRConfig(base.sampleRate(), tdt, 1024, base.parallelChunkConcurrency(), base.streamingEnabled(),
                   base.streamingThreshold(), base.melChunkContext(), base.dualDecodeArbitration(),
                   base.seamGapRepair(), base.seamGapRepairMinGapSeconds());
}

// Recomputes the confidence a filter gives its replacement. The shift of 4.5 is the largest of the
// logits used below and cancels in the quotient; for index 1 the share is about 0.2231 / 1.2415 =
// 0.18.
float softmaxShare(const std::vector<float>& logits, std::size_t i) {
  float sum = 0;
  for (float l : logits) sum += std::exp(l - 4.5f);
  return std::exp(logits[i] - 4.5f) / sum;
}

// Token 100 is the only Cyrillic text and 506 the only id on the French filter's list, which gives
// each filter one case to act on. Each text starts with the word mark that the filters strip
// before judging the script.
const TokenVocabulary& decoderTestVocabulary() {
  static const TokenVocabulary vocabulary = {{42, "\u2581w42"}, {44, "\u2581w44"}, {46, "\u2581w46"},
                                             {48, "\u2581w48"}, {100, "\u2581\u043c\u0438\u0440"},
                                             {506, "\u2581w506"}};
  return vocabulary;
}

struct DecoderRun {
  TdtHypothesis hypothesis;
  std::string error;
  std::int64_t decoderRuns = 0;
  std::int64_t jointRuns = 0;
};

// One decode call and what it must give. Fields a row leaves out describe a silent 40-frame window
// that is not the last and has no language. The expected jump is the state's timeJump afterwards,
// so a row that throws expects the carried value back.
struct DecoderRow {
  const char* name;
  std::int64_t frames = 40;
  std::vector<std::pair<std::int64_t, DecoderCode>> codes = {};
  std::int64_t encoderLength = -1;  // -1: the frame count
  std::int64_t actualFrames = -1;   // -1: the encoder length
  std::int64_t maxSymbols = 10;
  std::optional<std::int64_t> carriedJump = {};
  std::int64_t contextAdjustment = 0;
  bool last = false;
  std::optional<Language> language = {};
  std::optional<std::int64_t> recordFrom = {};
  std::optional<std::int64_t> start = {};
  // What the call gives.
  std::string error = {};
  std::vector<std::int64_t> tokens = {};
  std::vector<std::int64_t> timestamps = {};
  std::vector<std::int64_t> durations = {};
  std::vector<float> confidences = {};  // empty: 0.75 for each token
  std::optional<std::int64_t> lastToken = {};
  std::optional<std::int64_t> jump = {};
  bool predictorNull = false;
  std::int64_t decoderRuns = 0;
  std::int64_t jointRuns = 0;
};

DecoderRun runDecoderRow(const DecoderRow& row, TdtDecoderState& state, const MLModel& decoderModel,
                         const MLModel& jointModel, std::int64_t blank, bool v2) {
  const std::int64_t length = row.encoderLength < 0 ? row.frames : row.encoderLength;
  const std::int64_t actual = row.actualFrames < 0 ? length : row.actualFrames;
  auto output = codedEncoderOutput(row.frames, row.codes);
  // Kept as a number, because a prediction may overwrite this array in place.
  const float hBefore = state.hiddenState->floatValue(0);
  const std::int64_t predictionsBefore = MLModel::TEST_predictionCount();
  DecoderRun run;
  // Only ASRError becomes a result to compare; another exception leaves the helper and fails the
  // test.
  try {
    const ASRConfig config = decoderTestConfig(blank, row.maxSymbols);
    if (v2) {
      run.hypothesis = TdtDecoderV2(config).decode(output, length, actual, decoderModel, jointModel, state,
                                                   row.contextAdjustment, row.last, 0, row.language,
                                                   &decoderTestVocabulary(), row.recordFrom, row.start);
    } else {
      run.hypothesis = TdtDecoderV3(config).decode(output, length, actual, decoderModel, jointModel, state,
                                                   row.contextAdjustment, row.last, 0, row.language,
                                                   &decoderTestVocabulary(), row.recordFrom, row.start);
    }
  } catch (const ASRError& e) {
    run.error = e.what();
  }
  run.decoderRuns = static_cast<std::int64_t>(std::lround(state.hiddenState->floatValue(0) - hBefore));
  // The counter covers both models, so the joint runs are what remains after the predictor's.
  // Another prediction running at the same time would be counted here too.
  run.jointRuns = MLModel::TEST_predictionCount() - predictionsBefore - run.decoderRuns;
  return run;
}

// Calls the inference layer directly, without the decoding loop. The first table varies the joint
// model's outputs, the second the shape and type of the predictor's projection and of its
// destination.
TEST(TdtModelInference, JointAndProjectionEdgeTable) {
  auto encoder = codedEncoderOutput(4, {{0, {42, 1, true, 0.5f, {42, 44, 46, 48}, {4.5f, 3, -1, 0.25f}}}});
  const EncoderFrameView view(encoder, 4, 1024);
  auto encoderStep = AlignedMemoryUtils::createAlignedArray({1, 1024, 1}, MLMultiArrayDataType::float32, true);
  auto decoderStep = AlignedMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32, true);
  const ReusableJointInputProvider provider(encoderStep, decoderStep);
  struct JointRow {
    const char* model;
    std::vector<std::int64_t> tokenShape;
    std::string error;  // empty: succeeds
  };
  const JointRow jointRows[] = {
      {"parakeet-tdt-0.6b-v2/JointDecision.mlmodelc", {1, 1, 1}, ""},
      {"variants/JointIdsOnly.mlmodelc", {1, 1, 1},
       "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
      {"variants/JointIds5Logits4.mlmodelc", {1, 1, 1}, "Joint decision top-K length mismatch: 5 vs 4"},
      {"variants/JointFloatIds.mlmodelc", {1, 1, 1}, "Expected Int32 for top_k_ids, got 65568"},
      {"variants/JointTwoTokens.mlmodelc", {1, 1, 2}, "Joint decision returned unexpected tensor shapes"},
      {"variants/JointNoDuration.mlmodelc", {1, 1, 1}, "Joint decision output missing duration"},
  };
  for (const auto& row : jointRows) {
    SCOPED_TRACE(row.model);
    // A new object for each row, so the backings counted below come from this row's call.
    const TdtModelInference inference;
    const JointOutputBackings backings{MLMultiArray::make(row.tokenShape, MLMultiArrayDataType::int32),
                                       MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32),
                                       MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32)};
    auto joint = decoderTestModel(row.model);
    // Both wrong outcomes are caught: a row that should fail but succeeds differs from the empty
    // string, and one that should succeed but throws differs from the bare message prefix in the
    // handler.
    try {
      auto result = inference.runJointDecision(view, 0, *decoderStep, *joint, *encoderStep,
                                               static_cast<float*>(encoderStep->dataPointer()),
                                               encoderStep->strides()[1], provider, backings, true);
      EXPECT_EQ(row.error, "");
      EXPECT_EQ(result.token, 42);
      EXPECT_FLOAT_EQ(result.probability, 0.5f);
      EXPECT_EQ(result.duration, 1);
      // The lists were requested, but this model offers neither, and that is accepted. Offering
      // the ids without the logits is the error of the second row.
      EXPECT_FALSE(result.topKIds.has_value());
      EXPECT_EQ(inference.predictionOptions->outputBackings.size(), 3u);
    } catch (const ASRError& e) {
      EXPECT_EQ(e.what(), "ASR processing failed: " + row.error);
    }
  }

  struct ProjectionRow {
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType type;
    std::optional<std::vector<std::int64_t>> destination;  // float32 unless {1, 640, 1} int32 below
    bool int32Destination = false;
    std::string error;
  };
  // The 640 axis may come second or third as long as the other one is 1; with 640 on both, the
  // time axis check still rejects the shape. In the last row the destination has the right shape
  // and only its int32 type is wrong, yet the message is the one for shapes.
  const ProjectionRow projectionRows[] = {
      {{1, 1, 640}, MLMultiArrayDataType::float32, std::vector<std::int64_t>{1, 640, 1}, false, ""},
      {{1, 640, 1}, MLMultiArrayDataType::float32, std::vector<std::int64_t>{1, 640, 1}, false, ""},
      {{1, 640, 1}, MLMultiArrayDataType::float32, std::nullopt, false, ""},
      {{1, 640}, MLMultiArrayDataType::float32, std::nullopt, false, "Invalid decoder projection rank: [1, 640]"},
      {{2, 640, 1}, MLMultiArrayDataType::float32, std::nullopt, false, "Unsupported decoder batch dimension: 2"},
      {{1, 640, 1}, MLMultiArrayDataType::float16, std::nullopt, false, "Unsupported decoder projection type: Float16"},
      {{1, 2, 640}, MLMultiArrayDataType::float32, std::nullopt, false,
       "Decoder projection time axis must be 1: [1, 2, 640]"},
      {{1, 640, 640}, MLMultiArrayDataType::float32, std::nullopt, false,
       "Decoder projection time axis must be 1: [1, 640, 640]"},
      {{1, 512, 1}, MLMultiArrayDataType::float32, std::nullopt, false,
       "Decoder projection hidden size mismatch: [1, 512, 1]"},
      {{1, 640, 1}, MLMultiArrayDataType::float32, std::vector<std::int64_t>{1, 640, 2}, false,
       "Prepared decoder step shape mismatch: 1x640x2"},
      {{1, 640, 1}, MLMultiArrayDataType::float32, std::vector<std::int64_t>{1, 640, 1}, true,
       "Prepared decoder step shape mismatch: 1x640x1"},
  };
  for (const auto& row : projectionRows) {
    SCOPED_TRACE(row.error.empty() ? "accepted" : row.error);
    auto projection = MLMultiArray::make(row.shape, row.type);
    // The float16 row must be rejected for its type, so its values do not matter.
    if (row.type == MLMultiArrayDataType::float32) {
      // Bounded by the element count because the 512-wide projection holds fewer than 640 values.
      for (std::int64_t i = 0; i < std::min<std::int64_t>(projection->count(), 640); ++i) {
        // Each position gets its own value, so a copy with a wrong stride or offset shows.
        projection->setFloatValue(i, static_cast<float>(i) + 0.5f);
      }
    }
    std::shared_ptr<MLMultiArray> destination;
    if (row.destination) {
      destination = AlignedMemoryUtils::createAlignedArray(
          *row.destination, row.int32Destination ? MLMultiArrayDataType::int32 : MLMultiArrayDataType::float32, true);
    }
    try {
      auto filled = TdtModelInference::prepareDecoderStep(*projection, destination);
      EXPECT_EQ(row.error, "");
      // A given destination must come back as the same object, filled in place: the decoder
      // ignores the return value and goes on using its own array.
      if (destination) {
        EXPECT_EQ(filled, destination);
      }
      EXPECT_EQ(filled->shape(), (std::vector<std::int64_t>{1, 640, 1}));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(filled->dataPointer()) % 64, 0u);
      for (std::int64_t i : {0, 1, 639}) EXPECT_FLOAT_EQ(filled->floatValue(i), static_cast<float>(i) + 0.5f);
    } catch (const ASRError& e) {
      EXPECT_EQ(e.what(), "ASR processing failed: " + row.error);
    }
  }
}

// Decodes one window per row from a fresh state and compares the run counts, the state left behind
// and the recorded lists. The counts catch what the tokens alone would hide, such as a frame read
// twice or a flush that runs too long.
TEST(TdtDecoder, CodedOutputTable) {
  const auto& models = decoderTestModels();
  const std::vector<float> filterLogits = {4.5f, 3, -1, 0.25f};
  auto token = [](std::int64_t id, std::int64_t durationIndex = 1, bool once = true) {
    return DecoderCode{id, durationIndex, once};
  };
  // With duration index 0 and the once flag off these frames never turn blank, so only the loop's
  // own limits move it on.
  std::vector<std::pair<std::int64_t, DecoderCode>> everyFrame100;
  for (std::int64_t f = 0; f < 100; ++f) everyFrame100.push_back({f, token(42, 0, false)});
  std::vector<std::pair<std::int64_t, DecoderCode>> everyFrame20(everyFrame100.begin(), everyFrame100.begin() + 20);
  // The first token on a frame keeps duration 0 and the second is raised to 1, so each frame gives
  // two. After 75 frames the limit of 150 tokens is reached, and the jump is 75 - 100 = -25.
  std::vector<std::int64_t> twoPerFrame;
  std::vector<std::int64_t> twoPerFrameDurations;
  for (std::int64_t f = 0; f < 75; ++f) {
    twoPerFrame.insert(twoPerFrame.end(), {f, f});
    twoPerFrameDurations.insert(twoPerFrameDurations.end(), {0, 1});
  }
  // With one symbol per step each emission forces a move, so the 20 frames give one token apiece.
  std::vector<std::int64_t> frames20;
  for (std::int64_t f = 0; f < 20; ++f) frames20.push_back(f);
  // The tokens found reveal the start frame: a start at 0 gives all three, at 3 the last two and
  // at 25 only token 14.
  const std::vector<std::pair<std::int64_t, DecoderCode>> startCodes = {{0, token(10)}, {3, token(12)}, {25, token(14)}};
  // The decoded token 42 is Latin; 100 is the one Cyrillic candidate and has the second logit, 3.
  const DecoderCode russianCode{42, 1, true, 0.75f, {42, 100, 44, 46}, filterLogits};
  // 506 has the top logit but is listed, so 44 wins with logit 3.
  const DecoderCode frenchCode{506, 1, true, 0.75f, {506, 44, 46, 48}, filterLogits};

  // Predictor runs are one primer plus one for each token fed; joint runs are the loop's steps
  // plus the flush's. In "flush, not once" the loop reads 60 frames and the flush uses its 10
  // steps on frames 60, 59 and 58 in turn. Frame 59 comes up at steps 1, 4 and 7, which gives
  // three tokens, 70 joint runs and 4 predictor runs. In "flush, once" five blanks follow the
  // token of step 1, so 7 steps make 67. The negative start still counts one predictor run,
  // because priming comes before the first joint step.
  const std::vector<DecoderRow> rows = {
      {.name = "encoder length 1", .encoderLength = 1, .predictorNull = true},
      {.name = "start at the frame limit", .start = 40, .predictorNull = true},
      {.name = "negative start", .start = -1, .error = "Encoder frame index out of range: -1", .decoderRuns = 1},
      {.name = "carried 0, adjustment 0", .codes = startCodes, .carriedJump = 0, .tokens = {14}, .timestamps = {25},
       .durations = {1}, .lastToken = 14, .jump = 0, .decoderRuns = 2, .jointRuns = 15},
      {.name = "carried 3, adjustment -5", .codes = startCodes, .carriedJump = 3, .contextAdjustment = -5,
       .tokens = {10, 12, 14}, .timestamps = {0, 3, 25}, .durations = {1, 1, 1}, .lastToken = 14, .jump = 0,
       .decoderRuns = 4, .jointRuns = 40},
      {.name = "no carried jump", .codes = startCodes, .contextAdjustment = 3, .tokens = {12, 14},
       .timestamps = {3, 25}, .durations = {1, 1}, .lastToken = 14, .jump = 0, .decoderRuns = 3, .jointRuns = 37},
      {.name = "all silent", .frames = 20, .jump = 0, .decoderRuns = 1, .jointRuns = 20},
      {.name = "duration 0 without the once flag", .frames = 100, .codes = everyFrame100,
       .tokens = std::vector<std::int64_t>(150, 42), .timestamps = twoPerFrame, .durations = twoPerFrameDurations,
       .lastToken = 42, .jump = -25, .decoderRuns = 151, .jointRuns = 151},
      {.name = "one symbol per step moves on from the last frame", .frames = 20, .codes = everyFrame20,
       .maxSymbols = 1, .tokens = std::vector<std::int64_t>(20, 42), .timestamps = frames20,
       .durations = std::vector<std::int64_t>(20, 0), .lastToken = 42, .jump = 0, .decoderRuns = 21,
       .jointRuns = 20},
      {.name = "skip past the limit, not last", .frames = 20, .codes = {{19, token(16)}}, .jump = 0,
       .decoderRuns = 1, .jointRuns = 20},
      {.name = "skip past the limit, flushed", .frames = 20, .codes = {{19, token(16)}}, .last = true,
       .tokens = {16}, .timestamps = {19}, .durations = {1}, .lastToken = 16, .decoderRuns = 2, .jointRuns = 26},
      {.name = "flush of a silent window", .frames = 100, .actualFrames = 60, .last = true, .decoderRuns = 1,
       .jointRuns = 65},
      {.name = "flush, once", .frames = 100, .codes = {{59, token(18)}}, .actualFrames = 60, .last = true,
       .tokens = {18}, .timestamps = {59}, .durations = {1}, .lastToken = 18, .decoderRuns = 2, .jointRuns = 67},
      {.name = "flush, not once", .frames = 100, .codes = {{59, token(18, 1, false)}}, .actualFrames = 60,
       .last = true, .tokens = {18, 18, 18}, .timestamps = {59, 59, 59}, .durations = {1, 1, 1}, .lastToken = 18,
       .decoderRuns = 4, .jointRuns = 70},
      {.name = "recording starts after every frame", .frames = 10, .codes = {{2, token(20)}, {5, token(22)}},
       .recordFrom = 1000, .lastToken = 22, .jump = 0, .decoderRuns = 3, .jointRuns = 10},
      {.name = "duration index 5", .frames = 10, .codes = {{0, token(24, 5)}}, .carriedJump = -3,
       .contextAdjustment = 3, .error = "Duration bin index out of range: 5", .jump = -3, .decoderRuns = 1,
       .jointRuns = 1},
      {.name = "a predictor reset token ends the call", .frames = 10, .codes = {{1, token(7952)}}, .tokens = {7952},
       .timestamps = {1}, .durations = {1}, .lastToken = 7952, .jump = 0, .predictorNull = true, .decoderRuns = 2,
       .jointRuns = 10},
      {.name = "Russian takes the Cyrillic alternative", .frames = 10, .codes = {{0, russianCode}},
       .language = Language::russian, .tokens = {100}, .timestamps = {0}, .durations = {1},
       .confidences = {softmaxShare(filterLogits, 1)}, .lastToken = 100, .jump = 0, .decoderRuns = 2,
       .jointRuns = 10},
      {.name = "French replaces a listed token", .frames = 10, .codes = {{0, frenchCode}},
       .language = Language::french, .tokens = {44}, .timestamps = {0}, .durations = {1},
       .confidences = {softmaxShare(filterLogits, 1)}, .lastToken = 44, .jump = 0, .decoderRuns = 2,
       .jointRuns = 10},
      {.name = "the flush never filters", .frames = 10, .codes = {{9, russianCode}}, .last = true,
       .language = Language::russian, .tokens = {42}, .timestamps = {9}, .durations = {1}, .lastToken = 42,
       .decoderRuns = 2, .jointRuns = 16},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TdtDecoderState state = TdtDecoderState::make(2);
    // Sets the jump alone; lastToken stays unset, so the predictor is still primed.
    state.timeJump = row.carriedJump;
    const DecoderRun run = runDecoderRow(row, state, *models.v3Decoder, *models.v3Joint, 8192, false);
    EXPECT_EQ(run.error, row.error.empty() ? "" : "ASR processing failed: " + row.error);
    EXPECT_EQ(run.decoderRuns, row.decoderRuns);
    EXPECT_EQ(run.jointRuns, row.jointRuns);
    EXPECT_EQ(state.lastToken, row.lastToken);
    EXPECT_EQ(state.timeJump, row.jump);
    EXPECT_EQ(state.predictorOutput == nullptr, row.predictorNull);
    if (row.lastToken) {
      EXPECT_FLOAT_EQ(state.cellState->floatValue(0), static_cast<float>(*row.lastToken));
    }
    // A call that threw returned no hypothesis, but the state checks above apply to it too.
    if (!row.error.empty()) continue;
    const auto& h = run.hypothesis;
    EXPECT_EQ(h.ySequence, row.tokens);
    EXPECT_EQ(h.timestamps, row.timestamps);
    EXPECT_EQ(h.tokenDurations, row.durations);
    const std::vector<float> confidences =
        row.confidences.empty() ? std::vector<float>(row.tokens.size(), 0.75f) : row.confidences;
    ASSERT_EQ(h.tokenConfidences.size(), confidences.size());
    for (std::size_t i = 0; i < confidences.size(); ++i) EXPECT_NEAR(h.tokenConfidences[i], confidences[i], 1e-6);
    // Feeding a token sets the hypothesis's lastToken even when recording skips it: the row that
    // records from frame 1000 lists no tokens and still expects 22.
    EXPECT_EQ(h.lastToken, row.tokens.empty() && !row.recordFrom ? std::nullopt : row.lastToken);
  }
}

// Decodes two windows with one state. The first ends on a reset token, which drops the stored
// predictor output, so the second has to run the predictor on that token again before its first
// joint step.
TEST(TdtDecoder, AResetTokenIsFedAgainOnTheNextCall) {
  const auto& models = decoderTestModels();
  TdtDecoderState state = TdtDecoderState::make(2);
  const DecoderRow first{.name = "7952", .frames = 10, .codes = {{1, DecoderCode{7952}}}};
  runDecoderRow(first, state, *models.v3Decoder, *models.v3Joint, 8192, false);
  ASSERT_EQ(state.predictorOutput, nullptr);
  // The explicit start is needed: the first window leaves a jump of 0, and with no adjustment that
  // would start at frame 25, past these 10 frames, and return before the predictor runs.
  const DecoderRow next{.name = "silent", .frames = 10, .start = 0};
  const DecoderRun run = runDecoderRow(next, state, *models.v3Decoder, *models.v3Joint, 8192, false);
  // A single run, the token fed again; lastToken is set, so there is no priming with blank and the
  // recurrent arrays are not zeroed.
  EXPECT_EQ(run.decoderRuns, 1);
  EXPECT_FLOAT_EQ(state.cellState->floatValue(0), 7952.0f);
  // The token is still the last one, so the output is dropped again.
  EXPECT_EQ(state.predictorOutput, nullptr);
  EXPECT_EQ(state.lastToken, 7952);
}

// Checks that V2 replaces a foreign blank id and that it drops the language before the inference
// layer sees it.
TEST(TdtDecoder, V2DecodesWithBlank1024AndNeverReadsTopK) {
  const auto& models = decoderTestModels();
  // The v2 joint answers 1024 on a silent frame: with blank 8192 kept it
  // would be emitted.
  const DecoderRow silent{.name = "silent", .frames = 10, .last = true};
  TdtDecoderState state = TdtDecoderState::make(2);
  // The configuration passed in has blank 8192, so an empty result depends on the constructor
  // putting 1024 in its place.
  const DecoderRun v2 = runDecoderRow(silent, state, *models.v2Decoder, *models.v2Joint, 8192, true);
  EXPECT_EQ(v2.error, "");
  EXPECT_TRUE(v2.hypothesis.ySequence.empty());
  EXPECT_EQ(TdtDecoderV2(decoderTestConfig(8192)).config().tdtConfig().blankId, 1024);
  EXPECT_TRUE(TdtDecoderV2(decoderTestConfig(8192)).config().seamGapRepair());

  // This joint model gives top-K ids without logits, which is an error as soon as the lists are
  // requested. A V2 call that succeeds with a language given therefore shows that it did not ask
  // for them.
  auto idsOnly = decoderTestModel("variants/JointIdsOnly.mlmodelc");
  const DecoderRow hinted{.name = "hinted", .frames = 10, .codes = {{2, DecoderCode{42}}},
                          .language = Language::russian};
  TdtDecoderState v2State = TdtDecoderState::make(2);
  const DecoderRun v2Run = runDecoderRow(hinted, v2State, *models.v2Decoder, *idsOnly, 1024, true);
  EXPECT_EQ(v2Run.error, "");
  EXPECT_EQ(v2Run.hypothesis.ySequence, (std::vector<std::int64_t>{42}));
  // The counterpart: the same models, window and blank through V3, which passes the language on
  // and so meets the error.
  TdtDecoderState v3State = TdtDecoderState::make(2);
  const DecoderRun v3Run = runDecoderRow(hinted, v3State, *models.v2Decoder, *idsOnly, 1024, false);
  EXPECT_EQ(v3Run.error,
            "ASR processing failed: Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
}

// Cancels a decode before it starts. Priming does not check for cancellation, so the predictor
// runs once, and the check at the top of the loop throws before the first joint step.
TEST(TdtDecoder, ACancelledTaskStopsAfterThePrimer) {
  const auto& models = decoderTestModels();
  auto output = codedEncoderOutput(10, {});
  auto state = std::make_shared<TdtDecoderState>(TdtDecoderState::make(2));
  auto gate = std::make_shared<korvello::testing::Event>();
  auto handle = korvello::spawnDetached(korvello::TaskPriority::medium,
                                        [&models, output, state, gate]() -> korvello::Task<void> {
    // Holds the task until cancel has been called; without the gate, decoding could finish first
    // and nothing would be thrown.
    gate->wait();
    TdtDecoderV3(decoderTestConfig(8192)).decode(output, 10, 10, *models.v3Decoder, *models.v3Joint, *state, 0, true, 0,
                                                 std::nullopt, nullptr, std::nullopt, std::nullopt);
    co_return;
  });
  handle.cancel();
  gate->set();
  EXPECT_THROW(korvello::testing::blockingWait([handle]() -> korvello::Task<void> { co_await handle.value(); }),
               korvello::CancellationError);
  EXPECT_FLOAT_EQ(state->hiddenState->floatValue(0), 1.0f);  // the primer alone ran
}

// Compares how many arrays decode constructs for different window lengths and token counts. The
// total may grow with the tokens, since each one runs the predictor, but not with the frames.
TEST(TdtDecoder, ArraysArePerCallNotPerStep) {
  const auto& models = decoderTestModels();
  auto constructed = [&](std::int64_t frames, std::int64_t tokens) {
    std::vector<std::pair<std::int64_t, DecoderCode>> codes;
    // The tokens sit on even frames with a blank frame between them, so six of them end at frame
    // 10 and fit each window used here.
    for (std::int64_t i = 0; i < tokens; ++i) codes.push_back({2 * i, DecoderCode{40 + 2 * i}});
    auto output = codedEncoderOutput(frames, codes);
    TdtDecoderState state = TdtDecoderState::make(2);
    // Read after the encoder output and the state are made, so their arrays are not counted.
    const std::int64_t before = MLMultiArray::TEST_constructedCount();
    auto hypothesis = TdtDecoderV2(decoderTestConfig(1024)).decode(output, frames, frames, *models.v2Decoder,
                                                                   *models.v2Joint, state, 0, false, 0, std::nullopt,
                                                                   nullptr, std::nullopt, std::nullopt);
    // Without this check the counts could agree merely because tokens were lost.
    EXPECT_EQ(hypothesis.ySequence.size(), static_cast<std::size_t>(tokens));
    return MLMultiArray::TEST_constructedCount() - before;
  };
  const std::int64_t short3 = constructed(20, 3);
  // The window grows by 160 silent frames and the count must not change.
  EXPECT_EQ(constructed(180, 3), short3);
  // Each further token adds exactly one array: four tokens give one more than three, and six give
  // three more.
  EXPECT_EQ(constructed(180, 4), short3 + 1);
  EXPECT_EQ(constructed(180, 6), short3 + 3);
}

}  // namespace
}  // namespace sondrel
