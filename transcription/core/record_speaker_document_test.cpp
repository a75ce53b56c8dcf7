/*
 * Fixes the speaker file's format and its reading rules. The first test compares exact text, the
 * second takes speakers through encoded() and back, and the third feeds decode() hand-written
 * JSON, from tolerated extras to content it must refuse.
 */
#include "transcription/core/record_speaker_document.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/json.h"

namespace korvello {
namespace {

using Engine = FullAudioTranscriptionEngineError;

TEST(RecordSpeakerDocumentTest, EncodesSortedPrettyBytes) {
  RecordSpeakerDocument document;
  document.attributionStatus = RecordSpeakerAttributionStatus::unavailable;
  document.attributionReason = RecordSpeakerAttributionReason::diarizationFailed;
  document.attributionEngineError =
      Engine::processingFailed("whisper.cpp + Silero + Sondrel", Engine::Component::speakerDiarization);
  // Compares the whole text, so key order, indentation and the missing final newline are all part
  // of the contract. The unset embeddingModelID leaves no trace in it.
  EXPECT_EQ(document.encoded(),
            "{\n"
            "  \"attributionEngineError\": {\n"
            "    \"processingFailed\": {\n"
            "      \"component\": \"speaker_diarization\",\n"
            "      \"engineName\": \"whisper.cpp + Silero + Sondrel\"\n"
            "    }\n"
            "  },\n"
            "  \"attributionReason\": \"diarization_failed\",\n"
            "  \"attributionStatus\": \"unavailable\",\n"
            "  \"speakers\": [],\n"
            "  \"version\": 1\n"
            "}");

  RecordSpeakerDocument plain;
  // Parsing first lets this check look at members and values without depending on layout. A
  // default document has three members because unset optionals are left out.
  Json members = parseJson(plain.encoded());
  EXPECT_EQ(members.size(), 3u);
  EXPECT_EQ(members, (Json{{"attributionStatus", "available"}, {"speakers", Json::array()}, {"version", 1}}));

  RecordSpeakerDocument withResources;
  withResources.attributionStatus = RecordSpeakerAttributionStatus::unavailable;
  withResources.attributionEngineError =
      Engine::resourceUnavailable("E", Engine::Component::runtime, {{"model", "file:///models/a.bin"}});
  // In the raw string the backslashes are literal characters: each slash of the URL comes out as
  // \/, and decode() below turns it back.
  EXPECT_NE(withResources.encoded().find(R"("url": "file:\/\/\/models\/a.bin")"), std::string::npos);
  EXPECT_EQ(RecordSpeakerDocument::decode(withResources.encoded()), withResources);
}

TEST(RecordSpeakerDocumentTest, SpeakersRoundTripAndNaNIsRefused) {
  RecordSpeakerDocument document;
  document.embeddingModelID = "embedding/v1";
  RecordSpeaker speaker{"cluster-1", "Speaker 1", {0.1f, -2.5f}, 12.75, Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
                        "Anna"};
  document.speakers.push_back(speaker);
  std::string bytes = document.encoded();
  // The ID is parsed from lower case and written in upper case.
  EXPECT_NE(bytes.find("\"matchedProfileID\": \"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\""), std::string::npos);
  EXPECT_NE(bytes.find("0.1,"), std::string::npos);  // the float's own shortest text
  EXPECT_EQ(RecordSpeakerDocument::decode(bytes), document);

  // The NaN enters through the centroid, so it is widened() that has to stop it.
  document.speakers[0].centroid.push_back(std::nanf(""));
  EXPECT_THROW(document.encoded(), JsonError);
}

TEST(RecordSpeakerDocumentTest, DecodesLenientlyAndRefusesBadFiles) {
  // Shows three tolerances at once: the missing status becomes available, the null reason counts
  // as absent and the unknown member is skipped.
  auto decoded = RecordSpeakerDocument::decode(
      R"({"version": 1, "speakers": [], "attributionReason": null, "extra": {"ignored": true}})");
  EXPECT_EQ(decoded.attributionStatus, RecordSpeakerAttributionStatus::available);
  EXPECT_FALSE(decoded.attributionReason.has_value());

  // A try block instead of EXPECT_THROW, because the version carried by the error is checked as
  // well.
  try {
    RecordSpeakerDocument::decode(R"({"version": 2, "speakers": []})");
    ADD_FAILURE() << "version 2 accepted";
  } catch (const RecordSpeakerDocumentError& error) {
    EXPECT_EQ(error.version(), 2);
  }
  // The unknown status differs from a valid one by its capital letter alone. Version "1" is
  // refused for its type, not as an unsupported number, hence JsonError.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"no version", R"({"speakers": []})"},
      {"no speakers", R"({"version": 1})"},
      {"unknown status", R"({"version": 1, "speakers": [], "attributionStatus": "Available"})"},
      {"unknown reason", R"({"version": 1, "speakers": [], "attributionReason": "failed"})"},
      {"engine error with two cases",
       R"({"version": 1, "speakers": [], "attributionEngineError": {"processingFailed": {"engineName": "e", "component": "runtime"}, "resourceUnavailable": {}}})"},
      {"speaker without centroid", R"({"version": 1, "speakers": [{"clusterID": "c", "genericLabel": "g", "totalSpeechDuration": 1}]})"},
      {"version as text", R"({"version": "1", "speakers": []})"},
      {"not JSON", "{"},
  };
  for (const auto& [name, bytes] : refused) EXPECT_THROW(RecordSpeakerDocument::decode(bytes), JsonError) << name;
}

}  // namespace
}  // namespace korvello
