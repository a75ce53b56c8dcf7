// Round trips and decoding rules of every JSON form of this area.
#include "core/json.h"
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/tagged_union_json.h"
#include "transcription/core/batch_transcript_segment.h"
#include "domain/transcription/full_audio_transcript_block.h"
#include "domain/transcription/full_audio_transcription_engine_error.h"
#include "transcription/core/full_audio_transcription_engine_id.h"
#include "transcription/core/recognition_attempt_phase.h"
#include "transcription/core/recognition_audio_preparation.h"
#include "domain/transcription/recognition_fragment_failure.h"
#include "transcription/core/recognition_fragment_result.h"
#include "transcription/core/recognition_known_empty_reason.h"
#include "transcription/core/whisper_cpp_sondrel_native_payload.h"

namespace korvello {
namespace {

// Encodes, writes compact text, parses it back.
template <class T>
Json throughText(const T& value) {
  // Goes through compact text instead of comparing Json values directly, so number formatting and
  // string escaping are part of every round trip.
  return parseJson(dumpCompact(toJson(value)));
}

using Error = FullAudioTranscriptionEngineError;

// A block must come back equal to the last bit of its times. Absent optionals are left out of the
// text, while on reading a null counts as absent too.
TEST(TranscriptionJsonForms, BlocksKeepOnlyPresentKeysAndDoublesExactly) {
  // The times are values that lose bits when written with too few digits: 0.1 + 0.2 is
  // 0.30000000000000004, and nextafter(1.0, 2.0) is 1.0000000000000002. The empty speaker in the
  // third block must stay distinct from no speaker.
  std::vector<FullAudioTranscriptBlock> blocks = {
      {"only text", std::nullopt, std::nullopt, std::nullopt},
      {"Привет, мир", 0.1 + 0.2, 1.0 / 3.0, "Speaker 1"},
      {"", std::numeric_limits<double>::denorm_min(), 1e300, ""},
      {"tiny", 5e-324, std::nextafter(1.0, 2.0), std::nullopt},
  };
  for (const auto& block : blocks) {
    EXPECT_EQ(decodeFullAudioTranscriptBlock(throughText(block)), block) << block.text;
  }
  EXPECT_EQ(dumpCompact(toJson(blocks[0])), R"({"text":"only text"})");
  // The whole number 2.0 is written with its fraction, so it stays a floating-point number in the
  // text.
  EXPECT_EQ(dumpCompact(toJson(FullAudioTranscriptBlock{"a", 1.5, 2.0, "S"})),
            R"({"text":"a","startTime":1.5,"endTime":2.0,"speaker":"S"})");

  // Null reads as absent for both a string and a number, and the integer 3 is accepted where a
  // double is expected.
  auto withNulls = decodeFullAudioTranscriptBlock(parseJson(R"({"text":"x","speaker":null,"startTime":null,"endTime":3})"));
  EXPECT_EQ(withNulls, (FullAudioTranscriptBlock{"x", std::nullopt, 3.0, std::nullopt}));
  // Only the text is required. A wrongly typed optional is an error, not an absent value: the
  // string "1" is not converted to a number.
  EXPECT_THROW(decodeFullAudioTranscriptBlock(parseJson(R"({"startTime":1})")), JsonError);
  EXPECT_THROW(decodeFullAudioTranscriptBlock(parseJson(R"({"text":"x","startTime":"1"})")), JsonError);
}

// The single outer key names the error case and its object holds that case's fields. Any other
// number of recognised keys is rejected.
TEST(TranscriptionJsonForms, EngineErrorIsAOneKeyUnion) {
  std::vector<Error> errors = {
      Error::processingFailed("whisper.cpp + Silero + Sondrel", Error::Component::runtime),
      Error::resourceUnavailable("Lomarind + Tessivane", Error::Component::speakerDiarization,
                                 {{"Segmentation.mlmodelc", "file:///models/Segmentation.mlmodelc"},
                                  {"plda-parameters.json", "file:///models/plda%20parameters.json"}}),
      Error::resourceUnavailable("x", Error::Component::voiceActivityDetection, {}),
      Error::resourceUnavailable("w", Error::Component::speechRecognition,
                                 {{"ggml-base.bin", "file:///models/ggml-base.bin", true}}),
  };
  for (const auto& error : errors) EXPECT_EQ(decodeFullAudioTranscriptionEngineError(throughText(error)), error);

  EXPECT_EQ(dumpCompact(toJson(errors[0])),
            R"({"processingFailed":{"engineName":"whisper.cpp + Silero + Sondrel","component":"runtime"}})");
  // An empty resource list is still written as [], which the decoder needs because it rejects a
  // resourceUnavailable object without that key.
  EXPECT_EQ(dumpCompact(toJson(errors[2])),
            R"({"resourceUnavailable":{"engineName":"x","component":"voice_activity_detection","resources":[]}})");
  // The URL passes through as given: the percent escape %20 is neither decoded nor escaped again.
  EXPECT_EQ(dumpCompact(toJson(errors[1])["resourceUnavailable"]["resources"][1]),
            R"({"name":"plda-parameters.json","url":"file:///models/plda%20parameters.json"})");
  // Only a damaged resource says so; a file without the key is of a missing one.
  EXPECT_EQ(dumpCompact(toJson(errors[3])["resourceUnavailable"]["resources"][0]),
            R"({"name":"ggml-base.bin","url":"file:///models/ggml-base.bin","damaged":true})");
  // The flag must be a JSON boolean; the number 1 is refused, not read as true.
  EXPECT_THROW(decodeFullAudioTranscriptionEngineError(parseJson(
                   R"({"resourceUnavailable":{"engineName":"e","component":"runtime","resources":[{"name":"n","url":"u","damaged":1}]}})")),
               JsonError);

  // EXPECT_THROW cannot look at the message, so the lambda catches the error itself and compares
  // it. ADD_FAILURE covers the case in which decoding succeeds.
  auto expectKeyCountError = [](const char* text) {
    try {
      decodeFullAudioTranscriptionEngineError(parseJson(text));
      ADD_FAILURE() << text;
    } catch (const JsonError& error) {
      EXPECT_EQ(error.message(), kInvalidNumberOfKeysMessage) << text;
    }
  };
  // Two known keys, no key and one unknown key all give the same message, so an unknown key counts
  // like a missing one.
  expectKeyCountError(R"({"processingFailed":{"engineName":"e","component":"runtime"},
                          "resourceUnavailable":{"engineName":"e","component":"runtime","resources":[]}})");
  expectKeyCountError(R"({})");
  expectKeyCountError(R"({"somethingElse":{}})");

  // The case name instead of the raw value is not a component.
  EXPECT_THROW(decodeFullAudioTranscriptionEngineError(
                   parseJson(R"({"processingFailed":{"engineName":"e","component":"speechRecognition"}})")),
               JsonError);
  // Leaving out the resources is an error even though an empty list is valid.
  EXPECT_THROW(decodeFullAudioTranscriptionEngineError(parseJson(R"({"resourceUnavailable":{"engineName":"e","component":"runtime"}})")),
               JsonError);
  // The components are listed by hand, so one added to the enumeration is checked only once it is
  // added here as well.
  for (auto component : {Error::Component::runtime, Error::Component::voiceActivityDetection,
                         Error::Component::speechRecognition, Error::Component::speechAlignment,
                         Error::Component::speakerDiarization}) {
    EXPECT_EQ(fullAudioTranscriptionEngineComponentFromRawValue(rawValue(component)), component);
  }
}

// Enumerations are stored by raw text and matched exactly, case included. The engine ID decoder
// throws on unknown text, while the FromRawValue functions return nullopt.
TEST(TranscriptionJsonForms, RawValueEnumerationsRoundTripAndRejectOtherText) {
  for (auto id : allFullAudioTranscriptionEngineIDs()) {
    EXPECT_EQ(decodeFullAudioTranscriptionEngineID(Json(rawValue(id))), id);
  }
  // The literal spellings pin the stored form. A round trip alone would still pass if a raw value
  // were renamed, but text saved earlier could then no longer be read.
  EXPECT_EQ(rawValue(FullAudioTranscriptionEngineID::whisperCppSondrel), "whisperCppSondrel");
  EXPECT_EQ(rawValue(FullAudioTranscriptionEngineID::lomarindTessivane), "lomarindTessivane");
  EXPECT_THROW(decodeFullAudioTranscriptionEngineID(Json("WhisperCppSondrel")), JsonError);

  // Walks the cases by number and so relies on them being numbered 0 to 5 without gaps. A seventh
  // case would go untested until the bound is raised.
  for (int i = 0; i < 6; ++i) {
    auto c = static_cast<RecognitionFragmentFailure::Case>(i);
    EXPECT_EQ(recognitionFragmentFailureFromRawValue(rawValue(c)), c);
  }
  EXPECT_EQ(recognitionFragmentFailureFromRawValue("Interrupted"), std::nullopt);
  EXPECT_EQ(recognitionAttemptPhaseFromRawValue(rawValue(RecognitionAttemptPhase::recovery)),
            RecognitionAttemptPhase::recovery);
  EXPECT_EQ(recognitionKnownEmptyReasonFromRawValue("zeroPCM"), RecognitionKnownEmptyReason::zeroPCM);
  EXPECT_EQ(recognitionKnownEmptyReasonFromRawValue("noSpeech"), RecognitionKnownEmptyReason::noSpeech);
  EXPECT_EQ(recognitionKnownEmptyReasonFromRawValue("nospeech"), std::nullopt);
}

// A fragment result combines a nested range, blocks, raw bytes and an enumeration, and each of its
// five keys is required when decoding.
TEST(TranscriptionJsonForms, FragmentResultAndRangeRoundTrip) {
  RecognitionAudioRange range{0, 0, 480000};
  EXPECT_EQ(dumpCompact(toJson(range)), R"({"ordinal":0,"startFrame":0,"endFrame":480000})");
  EXPECT_EQ(decodeRecognitionAudioRange(throughText(range)), range);

  RecognitionFragmentResult result;
  result.range = {7, 16000, 32000};
  result.blocks = {{"Hello", 1.0, 1.999999999, std::nullopt}, {" там ", 1.5, 2.0, "A"}};
  // The explicit length 5 is needed because the second byte is zero; built from the pointer alone,
  // the string would end after the bracket.
  result.nativePayload = std::string("[\0\xff\x01]", 5);  // arbitrary bytes survive Base64
  result.engineID = FullAudioTranscriptionEngineID::lomarindTessivane;
  result.payloadVersion = 2;  // decoding does not validate
  Json json = throughText(result);
  EXPECT_EQ(decodeRecognitionFragmentResult(json), result);
  // The bytes 5B 00 FF fill one Base64 group, WwD/. The remaining 01 5D give AV0 and one padding
  // sign.
  EXPECT_EQ(json["nativePayload"], "WwD/AV0=");

  for (const char* key : {"range", "blocks", "nativePayload", "engineID", "payloadVersion"}) {
    // Starts from a fresh copy each time, so exactly one key is missing and the failure can only
    // come from that key.
    Json missing = json;
    missing.erase(key);
    EXPECT_THROW(decodeRecognitionFragmentResult(missing), JsonError) << key;
  }
  Json badPayload = json;
  // The spaces and the exclamation mark lie outside the Base64 alphabet, so the decoder must
  // refuse the text instead of skipping them.
  badPayload["nativePayload"] = "not base64!";
  EXPECT_THROW(decodeRecognitionFragmentResult(badPayload), JsonError);
}

// The metrics have no optional keys: dropping any one of the thirteen must make decoding fail.
TEST(TranscriptionJsonForms, PreparationMetricsNeedAllThirteenKeys) {
  // Nine fields are assigned here but thirteen keys are expected below, so values that were not
  // assigned are written as well.
  RecognitionAudioPreparation::Metrics metrics;
  metrics.profile = RecognitionAudioPreparation::Profile::highPass400;
  metrics.frames = 480000;
  metrics.contextFrames = 4000;
  // The literal has more digits than a double can hold. It is rounded once at compile time, and
  // the round trip must return that rounded value.
  metrics.inputRMS = 0.1234567890123456789;
  metrics.inputPeak = 0.9;
  metrics.outputRMS = 0.063095734448019;
  metrics.outputPeak = 0.95;
  metrics.gain = 15.848931924611133;
  metrics.removedLowFrequencyEnergyFraction = 0.987654321;
  Json json = throughText(metrics);
  EXPECT_EQ(json.size(), 13u);
  EXPECT_EQ(json["profile"], "highpass-400-v1");
  // Frame counts must still be integers after the trip through text, not 480000.0.
  EXPECT_TRUE(json["frames"].is_number_integer());
  EXPECT_EQ(decodeRecognitionAudioPreparationMetrics(json), metrics);
  // Keys are erased from a copy because erasing from the object being walked would invalidate the
  // loop's iterator.
  for (const auto& [key, value] : json.items()) {
    Json missing = json;
    missing.erase(key);
    EXPECT_THROW(decodeRecognitionAudioPreparationMetrics(missing), JsonError) << key;
  }
  Json otherProfile = json;
  // The profile text must match in full; a different version suffix is an unknown profile, not a
  // variant of the known one.
  otherProfile["profile"] = "highpass-400-v2";
  EXPECT_THROW(decodeRecognitionAudioPreparationMetrics(otherProfile), JsonError);
}

TEST(TranscriptionJsonForms, BatchSegmentsIgnoreUnknownKeys) {
  BatchTranscriptSegment segment{0.5, 1.25, " untrimmed "};
  // The spaces around the text are kept, and a segment without words gets no words key.
  EXPECT_EQ(dumpCompact(toJson(segment)), R"({"startTime":0.5,"endTime":1.25,"text":" untrimmed "})");
  EXPECT_EQ(decodeBatchTranscriptSegment(throughText(segment)), segment);
  // Key order does not matter, integers are accepted as times and the unknown key is ignored.
  EXPECT_EQ(decodeBatchTranscriptSegment(parseJson(R"({"text":"x","endTime":2,"startTime":1,"extra":true})")),
            (BatchTranscriptSegment{1, 2, "x"}));
}

// Words are written after the other keys when there are some, and each keeps its own text and
// times, leading space included.
TEST(TranscriptionJsonForms, BatchSegmentWordsSurviveTheirJsonForm) {
  BatchTranscriptSegment segment{0.5, 2.0, " Hello, world.", {{" Hello,", 0.5, 1.1}, {" world.", 1.2, 2.0}}};
  EXPECT_EQ(dumpCompact(toJson(segment)),
            R"({"startTime":0.5,"endTime":2.0,"text":" Hello, world.","words":[{"text":" Hello,","startTime":0.5,)"
            R"("endTime":1.1},{"text":" world.","startTime":1.2,"endTime":2.0}]})");
  EXPECT_EQ(decodeBatchTranscriptSegment(throughText(segment)), segment);
  // A restart reads the progressive payload back with its words.
  EXPECT_EQ(decodeWhisperCppSondrelNativePayload(encodeWhisperCppSondrelNativePayload({segment})),
            std::vector<BatchTranscriptSegment>{segment});
  // The first text has an object where the word array belongs; in the second the only word lacks
  // its end time. Both must fail instead of yielding a segment without words.
  for (const char* broken : {R"({"startTime":0,"endTime":1,"text":"x","words":{}})",
                             R"({"startTime":0,"endTime":1,"text":"x","words":[{"text":"x","startTime":0}]})"}) {
    EXPECT_THROW(decodeBatchTranscriptSegment(parseJson(broken)), JsonError) << broken;
  }
}

}  // namespace
}  // namespace korvello
