/*
 * Checks the decoder defaults, the decoder state's array handling, the encoder frame view and the
 * token filters on small hand-built inputs. Frame tests wrap float memory whose values encode
 * their own position, so a wrong axis or stride shows up as a wrong number. Filter tests pass a
 * token and a confidence that are changed in place, together with parallel candidate lists, one
 * fixed vocabulary and blank id 99. Error tests compare whole messages, so rewording an error
 * means changing its expectation here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/asr/tdt/encoder_frame_view.h"
#include "libs/sondrel/asr/tdt/script_filters.h"
#include "libs/sondrel/asr/tdt/tdt_config.h"
#include "libs/sondrel/asr/tdt/tdt_decoder_state.h"
#include "libs/sondrel/runtime/aligned_memory_utils.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// A NaN element counts as non-zero because NaN != 0 holds; an array without elements passes.
bool allStateZero(const MLMultiArray& array) {
  for (std::int64_t i = 0; i < array.count(); ++i) {
    if (array.floatValue(i) != 0) return false;
  }
  return true;
}

TEST(TdtConfig, DefaultValues) {
  const TdtConfig& config = TdtConfig::defaultConfig();
  EXPECT_TRUE(config.includeTokenDuration);
  EXPECT_EQ(config.maxSymbolsPerStep, 10);
  EXPECT_EQ(config.durationBins, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(config.blankId, 8192);
  EXPECT_EQ(config.boundarySearchFrames, 20);
  EXPECT_EQ(config.maxTokensPerChunk, 150);
  EXPECT_EQ(config.consecutiveBlankLimit, 5);
  // Compares addresses, not values: repeated calls must return the same object.
  EXPECT_EQ(&config, &TdtConfig::defaultConfig());
}

TEST(TdtDecoderState, MakeGivesZeroedAlignedContiguousArrays) {
  // Two layer counts show that the shape follows the argument: 2 layers give 1280 elements, 1
  // layer gives 640.
  for (std::int64_t layers : {2, 1}) {
    const TdtDecoderState state = TdtDecoderState::make(layers);
    for (const auto& array : {state.hiddenState, state.cellState}) {
      ASSERT_NE(array, nullptr);
      EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{layers, 1, 640}));
      EXPECT_EQ(array->count(), layers * 640);
      EXPECT_EQ(array->dataType(), MLMultiArrayDataType::float32);
      EXPECT_TRUE(array->isContiguous());
      // The data must start on a 64-byte boundary, so the address leaves no remainder.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
      EXPECT_TRUE(allStateZero(*array));
    }
    // Hidden and cell state need separate arrays, or writing one would overwrite the other.
    EXPECT_NE(state.hiddenState, state.cellState);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
  }
}

// 2^62 layers of 640 values exceed the 64-bit range, so the element count itself cannot be formed.
// Should make return normally, ADD_FAILURE fails the test.
TEST(TdtDecoderState, AnUncountableSizeThrowsWithoutAllocating) {
  try {
    TdtDecoderState::make(std::int64_t{1} << 62);
    ADD_FAILURE() << "no error";
  } catch (const AlignedMemoryError& error) {
    EXPECT_EQ(error.errorCase(), AlignedMemoryError::Case::allocationFailed);
  }
}

// The steps build on each other: the state is dirtied, reset, then updated one output at a time.
// `hidden` and `cell` keep the first arrays so that later checks can tell clearing in place from
// replacement.
TEST(TdtDecoderState, ResetSharingAndUpdate) {
  TdtDecoderState state = TdtDecoderState::make(2);
  const auto hidden = state.hiddenState;
  const auto cell = state.cellState;
  // Copying a state copies the pointers, not the numbers, so both states refer to the same arrays.
  TdtDecoderState copy = state;
  copy.hiddenState->setFloatValue(5, 3.5f);  // visible through the original
  EXPECT_EQ(state.hiddenState->floatValue(5), 3.5f);
  // Index 1279 is the last of 2 * 640 elements, so a reset that stops after the first layer is
  // caught.
  state.cellState->setFloatValue(1279, -1.0f);
  state.lastToken = 7;
  state.predictorOutput = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
  state.timeJump = 2;

  // Reset must zero the existing arrays and keep them, while the token, predictor output and time
  // jump become absent.
  state.reset();
  EXPECT_EQ(state.hiddenState, hidden);
  EXPECT_EQ(state.cellState, cell);
  EXPECT_TRUE(allStateZero(*hidden));
  EXPECT_TRUE(allStateZero(*cell));
  EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);

  const auto newHidden = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::float32);
  korvello::MLDictionaryFeatureProvider onlyHidden({{"h_out", korvello::MLFeatureValue::multiArray(newHidden)}});
  // Only "h_out" is supplied, so the hidden array is replaced by the new object and the cell array
  // has to stay. The second update checks the reverse with "c_out".
  state.update(onlyHidden);
  EXPECT_EQ(state.hiddenState, newHidden);
  EXPECT_EQ(state.cellState, cell);
  const auto newCell = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::float32);
  state.update(korvello::MLDictionaryFeatureProvider({{"c_out", korvello::MLFeatureValue::multiArray(newCell)}}));
  EXPECT_EQ(state.hiddenState, newHidden);
  EXPECT_EQ(state.cellState, newCell);

  const TdtHypothesis empty = TdtHypothesis::empty(state);
  EXPECT_EQ(empty.score, 0);
  EXPECT_TRUE(empty.ySequence.empty() && empty.timestamps.empty() && empty.tokenDurations.empty() &&
              empty.tokenConfidences.empty());
  EXPECT_FALSE(empty.lastToken);
  ASSERT_TRUE(empty.decState);
  // The empty hypothesis has no tokens but carries the given state, and its hidden array is the
  // same object rather than a duplicate.
  EXPECT_EQ(empty.decState->hiddenState, state.hiddenState);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "TdtDecoderState", answers) {
  const TdtDecoderState state = TdtDecoderState::make(2);
  answers.state("predictorOutput", korvello::testing::absence(state.predictorOutput));
}

// An array over caller memory with chosen strides; element (0, a, b) is a·100 + b.
struct StridedEncoderOutput {
  // Backs `array`, which points into this buffer, so the struct must outlive any use of the array.
  // A copy of the struct would still have its array pointing at the first buffer.
  std::vector<float> memory;
  std::shared_ptr<MLMultiArray> array;
};

StridedEncoderOutput stridedOutput(std::vector<std::int64_t> shape, std::vector<std::int64_t> strides,
                                   MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  StridedEncoderOutput out;
  // One past the highest offset used: shape {1, 6, 4} with strides {48, 8, 1} gives 5 * 8 + 3 * 1
  // + 1 = 44. The batch axis is left out, so only batch entry 0 has memory behind it.
  const std::int64_t extent = (shape[1] - 1) * strides[1] + (shape[2] - 1) * strides[2] + 1;
  // Gaps between rows stay at -1, a value no element has, so reading padding is noticed. The
  // minimum of one float keeps the buffer from being empty.
  out.memory.assign(static_cast<std::size_t>(std::max<std::int64_t>(extent, 1)), -1.0f);
  for (std::int64_t a = 0; a < shape[1]; ++a) {
    for (std::int64_t b = 0; b < shape[2]; ++b) {
      out.memory[static_cast<std::size_t>(a * strides[1] + b * strides[2])] = static_cast<float>(a * 100 + b);
    }
  }
  out.array = MLMultiArray::wrap(out.memory.data(), shape, type, strides);
  return out;
}

// Returns the message so that a table can compare it; "no error" matches no expected text.
// Exceptions other than ASRError pass through and fail the test.
std::string frameViewFailure(const std::function<void()>& run) {
  try {
    run();
  } catch (const ASRError& error) {
    EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
    return error.what();
  }
  return "no error";
}

TEST(EncoderFrameView, LayoutsStridesAndCopies) {
  // [1, H, T] with a padded time stride: frame t is column t.
  auto hiddenFirst = stridedOutput({1, 6, 4}, {48, 8, 1});
  // The stated length 10 is more than the 4 frames present, so count() must come out as 4.
  EncoderFrameView view(hiddenFirst.array, 10, 6);
  EXPECT_EQ(view.hiddenAxis(), 1);
  EXPECT_EQ(view.timeAxis(), 2);
  EXPECT_EQ(view.count(), 4);
  EXPECT_EQ(view.timeStride(), 1);
  EXPECT_EQ(view.hiddenStride(), 8);
  EXPECT_EQ(view.timeBaseOffset(), 0);
  std::vector<float> frame(6, 0);
  // Element (0, a, 3) is a * 100 + 3, so column 3 reads 3, 103, 203 and so on.
  view.copyFrame(3, frame.data(), 1);
  EXPECT_EQ(frame, (std::vector<float>{3, 103, 203, 303, 403, 503}));
  std::vector<float> spaced(12, 9);
  // A destination stride of 2 writes every second slot; the 9s in between prove that the gaps are
  // not touched.
  view.copyFrame(0, spaced.data(), 2);
  EXPECT_EQ(spaced, (std::vector<float>{0, 9, 100, 9, 200, 9, 300, 9, 400, 9, 500, 9}));

  // [1, T, H] with a padded time stride 8: frame t is row t; hidden stride 1
  // into stride 1 is the block move, and must equal the strided copy.
  auto timeFirst = stridedOutput({1, 5, 6}, {40, 8, 1});
  // Here the stated length 3 is below the 5 rows stored, so the smaller number wins again.
  EncoderFrameView rows(timeFirst.array, 3, 6);
  EXPECT_EQ(rows.hiddenAxis(), 2);
  EXPECT_EQ(rows.timeAxis(), 1);
  EXPECT_EQ(rows.count(), 3);
  EXPECT_EQ(rows.timeStride(), 8);
  std::vector<float> block(6, 0);
  rows.copyFrame(2, block.data(), 1);
  EXPECT_EQ(block, (std::vector<float>{200, 201, 202, 203, 204, 205}));
  std::vector<float> strided(12, 9);
  rows.copyFrame(2, strided.data(), 2);
  for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(strided[2 * j], block[j]);
  // The same frame read through a view whose copy is strided on the source side.
  auto transposed = stridedOutput({1, 6, 5}, {40, 1, 8});
  std::vector<float> viaScopy(6, 0);
  // Strides {40, 1, 8} start frame 2 at offset 16 and put its six hidden values at offsets 16 to
  // 21, so neighbours in memory belong to one frame even though the hidden axis comes first in the
  // shape.
  EncoderFrameView(transposed.array, 5, 6).copyFrame(2, viaScopy.data(), 1);
  EXPECT_EQ(viaScopy, (std::vector<float>{2, 102, 202, 302, 402, 502}));

  // A square output takes axis 1 as the hidden axis.
  auto square = stridedOutput({1, 1024, 1024}, {1024 * 1024, 1024, 1});
  // Both axes are 1024 long and match the hidden size, so shape alone cannot decide; the length
  // 2000 is cut to the 1024 frames present.
  EncoderFrameView squareView(square.array, 2000, 1024);
  EXPECT_EQ(squareView.hiddenAxis(), 1);
  EXPECT_EQ(squareView.count(), 1024);
}

TEST(EncoderFrameView, EveryErrorText) {
  auto good = stridedOutput({1, 6, 4}, {24, 4, 1});
  auto batch = stridedOutput({2, 6, 4}, {24, 4, 1});
  // Neither 512 nor 188 equals the expected 1024, so no axis can be taken as the hidden one.
  auto narrow = stridedOutput({1, 512, 188}, {512 * 188, 188, 1});
  auto emptyTime = stridedOutput({1, 6, 0}, {6, 1, 1});
  std::vector<std::uint16_t> halves(24, 0);
  auto half = MLMultiArray::wrap(halves.data(), {1, 6, 4}, MLMultiArrayDataType::float16, {24, 4, 1});
  std::vector<float> flat(1024, 0);
  auto twoDimensional = MLMultiArray::wrap(flat.data(), {1, 1024}, MLMultiArrayDataType::float32, {1024, 1});
  auto zeroHidden = MLMultiArray::wrap(flat.data(), {1, 6, 4}, MLMultiArrayDataType::float32, {24, 0, 1});
  // Layouts the strided copy cannot take; no element of them is ever read.
  const std::int64_t beyond32 = std::int64_t{1} << 31;
  auto wideHidden = MLMultiArray::wrap(flat.data(), {1, beyond32, 2}, MLMultiArrayDataType::float32, {beyond32 * 2, 2, 1});
  auto farHidden = MLMultiArray::wrap(flat.data(), {1, 6, 4}, MLMultiArrayDataType::float32, {24, beyond32, 1});

  // Rows that only build a view expect the constructor to throw; the others need a valid view and
  // expect copyFrame to throw. With 4 frames the valid indices are 0 to 3, so 4 and -1 are the
  // nearest failures on either side.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { EncoderFrameView(twoDimensional, 1, 1024); }, "Invalid encoder output shape: [1, 1024]"},
      {[&] { EncoderFrameView(batch.array, 4, 6); }, "Unsupported batch dimension: 2"},
      {[&] { EncoderFrameView(narrow.array, 188, 1024); }, "Encoder hidden size mismatch: [1, 512, 188], expected 1024"},
      {[&] { EncoderFrameView(good.array, 0, 6); }, "Encoder output has no frames"},
      {[&] { EncoderFrameView(emptyTime.array, 5, 6); }, "Encoder output has no frames"},
      {[&] { EncoderFrameView(half, 4, 6); }, "Unsupported encoder output type: Float16"},
      {[&] {
         float out[6];
         EncoderFrameView(good.array, 4, 6).copyFrame(4, out, 1);
       },
       "Encoder frame index out of range: 4"},
      {[&] {
         float out[6];
         EncoderFrameView(good.array, 4, 6).copyFrame(-1, out, 1);
       },
       "Encoder frame index out of range: -1"},
      {[&] {
         float out[6];
         EncoderFrameView(zeroHidden, 4, 6).copyFrame(0, out, 1);
       },
       "Invalid hidden stride: 0"},
      {[&] {
         float out[6];
         EncoderFrameView(wideHidden, 2, beyond32).copyFrame(0, out, 1);
       },
       "Hidden size exceeds supported range"},
      {[&] {
         float out[6];
         EncoderFrameView(farHidden, 4, 6).copyFrame(0, out, 1);
       },
       "Hidden stride exceeds supported range"},
      {[&] {
         float out[6];
         EncoderFrameView(good.array, 4, 6).copyFrame(0, out, beyond32);
       },
       "Destination stride exceeds supported range"},
  };
  // The table holds only the specific part of the text; the shared prefix of processingFailed is
  // added here.
  for (const auto& [run, message] : cases) EXPECT_EQ(frameViewFailure(run), "ASR processing failed: " + message);

  std::vector<float> untouched(6, 7);
  // The index must be checked before anything is written, so the destination keeps its 7s after
  // the throw.
  EXPECT_THROW(EncoderFrameView(good.array, 4, 6).copyFrame(9, untouched.data(), 1), ASRError);
  EXPECT_EQ(untouched, std::vector<float>(6, 7));
  float last[6];
  // Index 3 is the last valid frame and guards against a bound that is one too strict.
  EXPECT_NO_THROW(EncoderFrameView(good.array, 4, 6).copyFrame(3, last, 1));
}

// Vocabulary of the filter tests: Latin, Cyrillic and Greek pieces.
const TokenVocabulary& filterVocabulary() {
  // Tests rely on what is absent as well: 99 serves as the blank, and 12, 42 and 4242 have no
  // entry. Adding one of them would change what those rows check.
  static const TokenVocabulary vocabulary = {
      {1, "\u2581the"},     {2, "\u2581\u043c\u0438\u0440"}, {3, "\u2581"},       {4, "12,5"},
      {5, "\u03ac\u0301"},  {6, "stra\u00dfe"},              {7, "\u00f8re"},     {8, "\u0451\u0436"},
      {9, "\u2581bon"},     {506, "\u2581le"},               {547, "\u2581la"},   {10, "\u2581\u03b1"},
  };
  return vocabulary;
}

// One row: the token goes in with its candidate lists, where logits[i] belongs to ids[i], and the
// token and confidence expected afterwards follow.
struct ScriptFilterCase {
  const char* name;
  std::optional<Language> language;
  std::int64_t token;
  std::vector<std::int64_t> ids;
  std::vector<float> logits;
  std::int64_t expectedToken;
  float expectedConfidence;  // NaN: unchanged
};

TEST(TokenScriptFilter, RowsOfTheRules) {
  // NaN marks "not changed" and equals nothing, itself included, so the loop has to detect it with
  // isnan.
  const float unchanged = NAN;
  const float share = 1.0f / (1.0f + std::exp(-1.0f));  // the higher of two logits one apart
  // A replaced token's confidence is its softmax share among the listed candidates. In the first
  // row the logits are 2 and 1 and the second is taken, giving e^-1 / (1 + e^-1), about 0.269; in
  // the "yo" row the higher logit is taken, about 0.731.
  const std::vector<ScriptFilterCase> cases = {
      {"Latin word for Russian becomes the Cyrillic piece", Language::russian, 1, {1, 2}, {2, 1}, 2,
       std::exp(-1.0f) / (1.0f + std::exp(-1.0f))},
      {"bare mark is neutral", Language::russian, 3, {3, 2}, {2, 1}, 3, unchanged},
      {"digits and comma pass the Cyrillic test", Language::russian, 4, {4, 2}, {2, 1}, 4, unchanged},
      {"combining acute passes the Greek test", Language::greek, 5, {5, 10}, {2, 1}, 5, unchanged},
      {"sharp s and o-slash are Latin", Language::english, 6, {6, 2}, {2, 1}, 6, unchanged},
      {"o-slash is Latin", Language::english, 7, {7, 2}, {2, 1}, 7, unchanged},
      {"yo is not Latin", Language::english, 8, {8, 1}, {1, 2}, 1, share},
      {"no candidate in the script", Language::russian, 1, {1, 9}, {2, 1}, 1, unchanged},
      {"blank is left alone", Language::russian, 99, {2}, {1}, 99, unchanged},
      {"no language", std::nullopt, 1, {2}, {1}, 1, unchanged},
      {"unknown token", Language::russian, 42, {2}, {1}, 42, unchanged},
      {"empty top-K", Language::russian, 1, {}, {}, 1, unchanged},
  };
  for (const auto& c : cases) {
    std::int64_t token = c.token;
    // Differs from both computed shares, so an unchanged confidence cannot be mistaken for a new
    // one.
    float confidence = 0.25f;
    applyScriptFilter(token, confidence, &c.ids, &c.logits, c.language, &filterVocabulary(), 99);
    EXPECT_EQ(token, c.expectedToken) << c.name;
    if (std::isnan(c.expectedConfidence)) {
      EXPECT_EQ(confidence, 0.25f) << c.name;
    } else {
      EXPECT_NEAR(confidence, c.expectedConfidence, 1e-6) << c.name;
    }
  }
  std::int64_t token = 1;
  float confidence = 0.25f;
  const std::vector<std::int64_t> ids = {2};
  const std::vector<float> logits = {1};
  // Missing logits, a missing vocabulary and an empty one must each leave the token alone. One
  // check after the three calls is enough: the only candidate is 2, so a wrong switch could not be
  // undone by a later call.
  applyScriptFilter(token, confidence, &ids, nullptr, Language::russian, &filterVocabulary(), 99);
  applyScriptFilter(token, confidence, &ids, &logits, Language::russian, nullptr, 99);
  const TokenVocabulary none;
  applyScriptFilter(token, confidence, &ids, &logits, Language::russian, &none, 99);
  EXPECT_EQ(token, 1);
  EXPECT_EQ(confidence, 0.25f);
}

TEST(TokenScriptFilter, ConfidenceIsClampedAndNonFiniteGivesZero) {
  // bestTokenMatchingScript gives 0 for a non-finite maximum; a NaN logit among
  // finite ones makes the share NaN, which the clamp turns into 0.
  const std::vector<std::int64_t> ids = {1, 2};
  // Token 2 is the Cyrillic candidate and is chosen in each row, even when its confidence is 0. In
  // the last row e^-infinity adds nothing to the sum, so its share is exactly 1.
  for (const auto& [logits, expected] : std::vector<std::pair<std::vector<float>, float>>{
           {{INFINITY, 1.0f}, 0.0f}, {{1.0f, NAN}, 0.0f}, {{-INFINITY, 3.0f}, 1.0f}}) {
    std::int64_t token = 1;
    float confidence = 0.5f;
    applyScriptFilter(token, confidence, &ids, &logits, Language::russian, &filterVocabulary(), 99);
    EXPECT_EQ(token, 2);
    EXPECT_EQ(confidence, expected) << logits[0] << " " << logits[1];
  }
}

TEST(TokenScriptFilter, ConfidenceClamp) {
  // Infinity gives 0 and not 1: non-finite values are handled apart from finite ones above the
  // range, such as 1.5, which becomes 1.
  for (const auto& [given, held] : std::vector<std::pair<float, float>>{
           {INFINITY, 0}, {-INFINITY, 0}, {NAN, 0}, {1.5f, 1}, {-0.2f, 0}, {0.25f, 0.25f}, {1, 1}}) {
    EXPECT_EQ(clampedFilterConfidence(given), held) << given;
  }
}

TEST(TokenScriptFilter, CharacterRangeBoundaries) {
  struct ScriptRangeCase {
    bool (*test)(std::string_view);
    const char* text;
    bool outside;
  };
  // Most rows sit in pairs on either side of a range limit, such as U+024F inside and U+0250
  // outside. The characters @, [, ` and { are the direct neighbours of A to Z and a to z, so they
  // catch a letter range that is one too wide.
  const std::vector<ScriptRangeCase> cases = {
      {containsNonLatinCharacter, "\u024F", false}, {containsNonLatinCharacter, "\u0250", true},
      {containsNonLatinCharacter, "\u036F", false}, {containsNonLatinCharacter, "\u0370", true},
      {containsNonLatinCharacter, "\u1EFF", false}, {containsNonLatinCharacter, "\u1F00", true},
      {containsNonLatinCharacter, "\u009F", true},  {containsNonLatinCharacter, "\u00A0", false},
      {containsNonLatinCharacter, "\x1F", true},    {containsNonLatinCharacter, "\x7F", false},
      {containsNonCyrillicCharacter, "\u04FF", false}, {containsNonCyrillicCharacter, "\u0500", true},
      {containsNonCyrillicCharacter, "\u03FF", true},  {containsNonCyrillicCharacter, "A", true},
      {containsNonCyrillicCharacter, "z", true},       {containsNonCyrillicCharacter, "@[`{", false},
      {containsNonCyrillicCharacter, "\n", true},      {containsNonCyrillicCharacter, "\u0085", true},
      {containsNonGreekCharacter, "\u1FFF", false},    {containsNonGreekCharacter, "\u2000", true},
      {containsNonGreekCharacter, "\u0300", false},    {containsNonGreekCharacter, "\u02FF", true},
      {containsNonGreekCharacter, "a", true},          {containsNonGreekCharacter, "Z", true},
      {containsNonGreekCharacter, "\t", true},         {containsNonGreekCharacter, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.test(c.text), c.outside) << c.text;
}

TEST(FrenchTokenFilter, ListedTokensGiveWayToTheBestLatinCandidate) {
  EXPECT_EQ(frenchExcludedTokenIds().size(), 44u);
  EXPECT_TRUE(frenchExcludedTokenIds().contains(506));
  EXPECT_TRUE(frenchExcludedTokenIds().contains(7603));

  // 506 is Latin, so the script filter keeps it; the French filter takes 9.
  const std::vector<std::int64_t> ids = {506, 547, 9};
  // Token 506 has the top logit and 547 is passed over as well, leaving 9 with logit 1. Its share
  // is e^-2 / (1 + e^-1 + e^-2), about 0.09.
  const std::vector<float> logits = {3, 2, 1};
  std::int64_t token = 506;
  float confidence = 0.9f;
  applyScriptFilter(token, confidence, &ids, &logits, Language::french, &filterVocabulary(), 99);
  EXPECT_EQ(token, 506);
  applyFrenchTokenFilter(token, confidence, ids, logits, filterVocabulary(), 99);
  EXPECT_EQ(token, 9);
  EXPECT_NEAR(confidence, std::exp(-2.0f) / (1 + std::exp(-1.0f) + std::exp(-2.0f)), 1e-6);

  struct FrenchFilterCase {
    const char* name;
    std::int64_t token;
    std::vector<std::int64_t> ids;
    std::vector<float> logits;
    std::int64_t expected;
  };
  // In the fourth row each candidate is ruled out for a different reason: 99 is the blank, 547 is
  // listed, 4242 is not in the vocabulary and 2 is Cyrillic. The token then stays as it was.
  const std::vector<FrenchFilterCase> cases = {
      {"unlisted token", 12, {506, 9}, {1, 2}, 12},
      {"blank", 99, {9}, {1}, 99},
      {"no entries", 506, {}, {}, 506},
      {"only blank, listed, unknown and Cyrillic candidates", 506, {99, 547, 4242, 2}, {4, 3, 2, 1}, 506},
      {"earliest wins a tie", 506, {9, 3}, {1, 1}, 9},
      {"bare mark counts as Latin", 506, {3, 9}, {2, 1}, 3},
  };
  for (const auto& c : cases) {
    std::int64_t chosen = c.token;
    float kept = 0.5f;
    applyFrenchTokenFilter(chosen, kept, c.ids, c.logits, filterVocabulary(), 99);
    EXPECT_EQ(chosen, c.expected) << c.name;
    // A token that stays must also keep its confidence. Rows that switch are checked for the token
    // only.
    if (chosen == c.token) {
      EXPECT_EQ(kept, 0.5f) << c.name;
    }
  }
  const TokenVocabulary none;
  std::int64_t chosen = 506;
  applyFrenchTokenFilter(chosen, confidence, ids, logits, none, 99);
  EXPECT_EQ(chosen, 506);
  // A NaN sum of exponentials gives confidence 0.
  chosen = 506;
  // The chosen candidate's own logit is finite; the NaN belongs to the other entry but still
  // spoils the shared sum. The token changes all the same.
  applyFrenchTokenFilter(chosen, confidence, {9, 3}, {1, NAN}, filterVocabulary(), 99);
  EXPECT_EQ(chosen, 9);
  EXPECT_EQ(confidence, 0.0f);
}

}  // namespace
}  // namespace sondrel
