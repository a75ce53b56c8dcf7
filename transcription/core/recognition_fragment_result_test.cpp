/*
 * Pins down which fragment results pass validation and how engine errors are sorted into fragment
 * failures. The validation tests build a result with whisperResult and mostly read the outcome
 * through failureOf, going from range and block checks to the payload checks of two engines. The
 * Lomarind-Tessivane test depends on shared state, the installed validator, which its fake swaps
 * in and out by scope. The last test covers RecognitionFragmentFailure and needs no result.
 */
#include "transcription/core/recognition_fragment_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/concurrency/cancellation.h"
#include "core/json.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/recognition_fragment_failure.h"
#include "transcription/core/testing/fake_lomarind_tessivane_payload_validator.h"
#include "domain/transcription/whisper_cpp_sondrel_full_audio_transcription_engine_error.h"
#include "transcription/core/whisper_cpp_sondrel_native_payload.h"

namespace korvello {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The defaults, no blocks and an empty JSON array as payload, satisfy the later checks, so a test
// that passes a range alone is judged on that range.
RecognitionFragmentResult whisperResult(RecognitionAudioRange range, std::vector<FullAudioTranscriptBlock> blocks = {},
                                        std::string payload = "[]") {
  RecognitionFragmentResult result;
  result.range = range;
  result.blocks = std::move(blocks);
  result.nativePayload = std::move(payload);
  result.engineID = FullAudioTranscriptionEngineID::whisperCppSondrel;
  return result;
}

// Empty when valid, else the case that validate() threw.
std::optional<FullAudioProgressiveRecognitionError::Case> failureOf(const RecognitionFragmentResult& result) {
  // Only the progressive error is caught. A JsonError from the payload decoder escapes, so tests
  // that expect one call validate() directly under EXPECT_THROW.
  try {
    result.validate();
    return std::nullopt;
  } catch (const FullAudioProgressiveRecognitionError& error) {
    return error.errorCase();
  }
}

// Each invalid row breaks one rule and keeps the rest valid, so a failure points to a single
// condition in validate() or blocksFitRange.
TEST(RecognitionFragmentResult, ValidateTable) {
  using Case = FullAudioProgressiveRecognitionError::Case;
  auto block = [](std::optional<double> start, std::optional<double> end) {
    return FullAudioTranscriptBlock{"w", start, end, std::nullopt};
  };
  struct Row {
    const char* name;
    RecognitionFragmentResult result;
    bool valid;
  };
  RecognitionFragmentResult version2 = whisperResult({0, 0, 16000});
  version2.payloadVersion = 2;
  // Ranges are written as ordinal, start frame, end frame. Frames 16000 to 32000 span 1.0 to 2.0
  // seconds, so a block at 0.999 starts too early and one ending at 2.000001 ends too late, while
  // 2.0 to 2.0 still fits.
  std::vector<Row> rows = {
      {"30 s from frame 0", whisperResult({0, 0, 480000}), true},
      {"one frame", whisperResult({3, 479999, 480000}), true},
      {"one frame too many", whisperResult({0, 0, 480001}), false},
      {"empty range", whisperResult({0, 16000, 16000}), false},
      {"reversed range", whisperResult({0, 16000, 15999}), false},
      {"negative start", whisperResult({0, -1, 100}), false},
      {"negative ordinal", whisperResult({-1, 0, 100}), false},
      {"version 2", version2, false},
      {"block inside", whisperResult({0, 16000, 32000}, {block(1.0, 2.0)}), true},
      {"zero-length block at the end", whisperResult({0, 16000, 32000}, {block(2.0, 2.0)}), true},
      {"block starts early", whisperResult({0, 16000, 32000}, {block(0.999, 1.5)}), false},
      {"block ends late", whisperResult({0, 16000, 32000}, {block(1.5, 2.000001)}), false},
      {"block without end", whisperResult({0, 16000, 32000}, {block(1.5, std::nullopt)}), false},
      {"block without start", whisperResult({0, 16000, 32000}, {block(std::nullopt, 1.5)}), false},
      {"start after end", whisperResult({0, 16000, 32000}, {block(1.6, 1.5)}), false},
      {"NaN time", whisperResult({0, 16000, 32000}, {block(kNaN, 1.5)}), false},
      {"second block bad", whisperResult({0, 16000, 32000}, {block(1.0, 1.5), block(1.5, kInf)}), false},
  };
  for (const Row& row : rows) {
    auto failure = failureOf(row.result);
    EXPECT_EQ(failure.has_value(), !row.valid) << row.name;
    // Guards the dereference: EXPECT_EQ reports a mismatch but lets the loop go on, so failure can
    // be empty here even for a row that should fail.
    if (failure) {
      EXPECT_EQ(*failure, Case::invalidState) << row.name;
    }
  }
}

TEST(RecognitionFragmentResult, BlocksFitRangeIsExactAtTheBounds) {
  // 1/3 s is not a whole frame: the bound is the double 16001/16000 etc.
  double lower = 16001.0 / 16000.0;
  // Without blocks there is nothing to compare, so even the reversed range 5 to 1 gives true; the
  // order of the frames is left to validate().
  EXPECT_TRUE(RecognitionFragmentResult::blocksFitRange({}, 5, 1));
  EXPECT_TRUE(RecognitionFragmentResult::blocksFitRange({{"a", lower, lower, std::nullopt}}, 16001, 16002));
  // nextafter gives the closest double below the bound, which shows that no tolerance is applied.
  EXPECT_FALSE(RecognitionFragmentResult::blocksFitRange({{"a", std::nextafter(lower, 0.0), lower, std::nullopt}},
                                                         16001, 16002));
}

TEST(RecognitionFragmentResult, WhisperPayloadIsCheckedAfterTheRange) {
  std::string inside = encodeWhisperCppSondrelNativePayload({{1.0, 2.0, " hello "}, {1.5, 1.5, "   "}});
  EXPECT_EQ(inside, R"([{"startTime":1.0,"endTime":2.0,"text":" hello "},{"startTime":1.5,"endTime":1.5,"text":"   "}])");
  EXPECT_EQ(failureOf(whisperResult({0, 16000, 32000}, {}, inside)), std::nullopt);

  // A segment a microsecond past the end is refused; one ending exactly there passes.
  EXPECT_NO_THROW(validateWhisperCppSondrelNativePayload(R"([{"startTime":1,"endTime":2,"text":""}])", 16000, 32000));
  EXPECT_THROW(validateWhisperCppSondrelNativePayload(R"([{"startTime":1,"endTime":2.000001,"text":""}])", 16000, 32000),
               FullAudioProgressiveRecognitionError);
  // Both times lie within 1.0 to 2.0, so the refusal comes from the start lying after the end.
  EXPECT_THROW(validateWhisperCppSondrelNativePayload(R"([{"startTime":1.2,"endTime":1.1,"text":""}])", 16000, 32000),
               FullAudioProgressiveRecognitionError);
  EXPECT_NO_THROW(validateWhisperCppSondrelNativePayload("[]", 0, 1));

  // Decoding errors pass unchanged: not a progressive error.
  for (const char* bytes : {R"([{"startTime":1,"endTime":2}])", "{}", "[", R"(["x"])"}) {
    // The inputs are a segment without text, an object instead of an array, cut-off JSON and a
    // segment that is not an object. The direct call and validate() must both let the JsonError
    // through.
    EXPECT_THROW(validateWhisperCppSondrelNativePayload(bytes, 16000, 32000), JsonError) << bytes;
    EXPECT_THROW(whisperResult({0, 16000, 32000}, {}, bytes).validate(), JsonError) << bytes;
  }
  // The range check comes first: a bad range with a bad payload is invalidState.
  EXPECT_EQ(failureOf(whisperResult({0, 16000, 16000}, {}, "[")), FullAudioProgressiveRecognitionError::Case::invalidState);
}

TEST(RecognitionFragmentResult, LomarindTessivanePayloadGoesThroughTheInstalledCheck) {
  RecognitionFragmentResult result = whisperResult({2, 32000, 48000}, {}, "{\"state\":1}");
  // Switching the engine ID is what routes the payload to the installed validator instead of the
  // Whisper one.
  result.engineID = FullAudioTranscriptionEngineID::lomarindTessivane;
  // Without an installed check nothing of that engine passes.
  EXPECT_EQ(failureOf(result), FullAudioProgressiveRecognitionError::Case::invalidState);
  {
    testing::FakeLomarindTessivanePayloadValidator fake;
    EXPECT_EQ(failureOf(result), std::nullopt);
    // The fake receives the payload bytes and the range's frames unchanged; the ordinal 2 is not
    // passed on.
    EXPECT_EQ(fake.calls(), (std::vector<testing::FakeLomarindTessivanePayloadValidator::Call>{
                                {"{\"state\":1}", 32000, 48000}}));
    fake.setRefuses(true);
    EXPECT_EQ(failureOf(result), FullAudioProgressiveRecognitionError::Case::invalidState);
    // A result that fails the first stage never reaches the engine's check.
    RecognitionFragmentResult tooLong = result;
    // The end becomes 512001, which makes the range 480001 frames long, one more than allowed.
    tooLong.range.endFrame = 32000 + 480001;
    fake.setRefuses(false);
    EXPECT_EQ(failureOf(tooLong), FullAudioProgressiveRecognitionError::Case::invalidState);
    // One call came from the accepted result and one from the refused one, since the fake records
    // before it throws; the overlong result added none.
    EXPECT_EQ(fake.calls().size(), 2u);
  }
  EXPECT_EQ(failureOf(result), FullAudioProgressiveRecognitionError::Case::invalidState) << "uninstalled again";
}

TEST(RecognitionFragmentFailure, ClassifiesEngineErrors) {
  using Case = RecognitionFragmentFailure::Case;
  // The generic lambda keeps the concrete type of the error, so the exception_ptr holds that type
  // rather than a slice of a base class.
  auto classify = [](auto error) { return RecognitionFragmentFailure::fromError(std::make_exception_ptr(error)); };
  EXPECT_EQ(classify(RecognitionFragmentFailure(Case::decodingLogProbabilityThreshold)),
            RecognitionFragmentFailure(Case::decodingLogProbabilityThreshold));
  EXPECT_EQ(classify(RecognitionFragmentFailure(Case::emptyTranscription)), RecognitionFragmentFailure(Case::emptyTranscription));
  // nullopt means that the error is not classified as a fragment failure; interrupted gives it
  // even though it is a RecognitionFragmentFailure itself.
  EXPECT_EQ(classify(RecognitionFragmentFailure(Case::interrupted)), std::nullopt);
  EXPECT_EQ(classify(WhisperCppSondrelFullAudioTranscriptionEngineError::emptyTranscription()),
            RecognitionFragmentFailure(Case::emptyTranscription));
  EXPECT_EQ(classify(CancellationError()), std::nullopt);
  EXPECT_EQ(classify(FullAudioProgressiveRecognitionError::invalidState()), std::nullopt);
  EXPECT_EQ(RecognitionFragmentFailure::fromError(nullptr), std::nullopt);

  struct Row {
    std::optional<std::string_view> name;
    Case expected;
  };
  // Names match exactly: the capital L in LogProbThreshold already leads to the fallback, as do an
  // empty and an absent name.
  for (const Row& row : std::vector<Row>{{"compressionRatioThreshold", Case::decodingCompressionRatioThreshold},
                                         {"logProbThreshold", Case::decodingLogProbabilityThreshold},
                                         {"firstTokenLogProbThreshold", Case::decodingFirstTokenLogProbabilityThreshold},
                                         {"LogProbThreshold", Case::decodingRetriesExhausted},
                                         {"", Case::decodingRetriesExhausted},
                                         {std::nullopt, Case::decodingRetriesExhausted}}) {
    EXPECT_EQ(RecognitionFragmentFailure::fromDecodingThreshold(row.name).errorCase(), row.expected)
        << row.name.value_or("(absent)");
  }
}

}  // namespace
}  // namespace korvello
