/*
 * Pins down the JSON form of a transcription checkpoint and of the outcomes, mutations and changes
 * nested in it. Checkpoints are built through reserve, resolve and seal, or decoded from text,
 * then encoded and compared with the expected keys or with the decoded value. Both the current
 * layout and the older version 1 layout are covered, including which keys each one writes,
 * requires or ignores. Two kinds of failure are kept apart: a JsonError for text that does not fit
 * the layout, and an invalid state for readable content that breaks the checkpoint's rules.
 * Pending changes exist in memory only, so round trips clear them from the expected value.
 */
#include "transcription/progressive/progressive_transcription_checkpoint.h"

#include "core/json.h"
#include "core/tagged_union_json.h"
#include <gtest/gtest.h>

#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/progressive/testing/progressive_checkpoint_fixtures.h"

namespace korvello {
namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;
using testing::newTestCheckpoint;
using testing::testMetrics;
using testing::testResult;
using testing::testUuid;

// Goes through the same decoder that loading uses for documents, so validation runs as part of
// decoding.
Checkpoint decodeText(const std::string& text) { return decodeProgressiveTranscriptionCheckpoint(parseJson(text)); }
// Parses the encoded text again, so tests can look up keys without depending on their order or on
// escaping.
Json encoded(const Checkpoint& checkpoint) { return parseJson(encodeProgressiveJson(toJson(checkpoint))); }

// An exception of another type, such as JsonError, is not caught here and fails the test, which
// keeps the two kinds of error distinct.
void expectInvalidState(const std::function<void()>& body) {
  try {
    body();
    FAIL() << "no error";
  } catch (const FullAudioProgressiveRecognitionError& error) {
    EXPECT_EQ(error.errorCase(), FullAudioProgressiveRecognitionError::Case::invalidState);
  }
}

// An empty message accepts any JsonError. Passing a message narrows the check to one particular
// cause.
void expectJsonError(const std::function<void()>& body, const std::string& message = "") {
  try {
    body();
    FAIL() << "no error";
  } catch (const JsonError& error) {
    if (!message.empty()) {
      EXPECT_EQ(error.message(), message);
    }
  }
}

// A checkpoint that uses every field of the current layout.
Checkpoint richCheckpoint() {
  Checkpoint checkpoint = newTestCheckpoint();
  // The ranges join without gaps and their ordinals rise by one: 0 to 16000, 16000 to 24000, 24000
  // to 25000. The seal below passes 25000, the end of the last range.
  RecognitionAudioRange first{0, 0, 16000}, second{1, 16000, 24000}, third{2, 24000, 25000};
  checkpoint.reserve(first, RecognitionAttemptPhase::primary, testMetrics(16000));
  checkpoint.resolve(first, Checkpoint::Outcome::accepted(testResult(first, "a/b")));
  // Reserved without metrics, so this entry has no primary preparation to write, unlike its
  // recovery attempt below.
  checkpoint.reserve(second, RecognitionAttemptPhase::primary, std::nullopt);
  checkpoint.resolve(second, Checkpoint::Outcome::unresolved(RecognitionFragmentFailure::Case::emptyTranscription));
  // The recovery attempt follows an unresolved primary one on the same range. Both phases stay
  // listed in one entry, while the second outcome replaces the first.
  checkpoint.reserve(second, RecognitionAttemptPhase::recovery, testMetrics(8000));
  checkpoint.resolve(second, Checkpoint::Outcome::unresolved(RecognitionFragmentFailure::Case::decodingRetriesExhausted));
  checkpoint.reserve(third, RecognitionAttemptPhase::primary, std::nullopt);
  checkpoint.resolve(third, Checkpoint::Outcome::knownEmpty(RecognitionKnownEmptyReason::zeroPCM));
  checkpoint.seal(25000);
  // Comes after the seal and while the second range is still unresolved, which gives the
  // checkpoint an incomplete ending to confirm.
  checkpoint.confirmIncomplete();
  return checkpoint;
}

TEST(ProgressiveTranscriptionCheckpointJson, CurrentLayoutRoundTripsWithoutPendingChanges) {
  Checkpoint checkpoint = richCheckpoint();
  // Makes sure there is something to leave out; otherwise the later check that the key is missing
  // would prove nothing.
  ASSERT_FALSE(checkpoint.pendingChanges.empty());
  std::string text = encodeProgressiveJson(toJson(checkpoint));
  // The encoded document has to stay on a single line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find("pendingChanges"), std::string::npos);
  // The accepted text is "a/b", and the encoder must put a backslash before the slash.
  EXPECT_NE(text.find(R"(a\/b)"), std::string::npos) << "the solidus is written escaped";

  Checkpoint decoded = decodeText(text);
  EXPECT_TRUE(decoded.pendingChanges.empty());
  Checkpoint expected = checkpoint;
  expected.pendingChanges.clear();
  EXPECT_EQ(decoded, expected);
  EXPECT_TRUE(decoded.isConfirmedIncomplete());

  Json json = parseJson(text);
  EXPECT_EQ(json["recordID"], testUuid(1).uuidString());
  EXPECT_EQ(json["entries"][1]["attemptedPhases"].size(), 2u);
  // A tagged union is an object whose single key names the case, with unnamed values stored under
  // "_0", "_1" and so on.
  EXPECT_EQ(json["entries"][1]["outcome"], parseJson(R"({"unresolved":{"_0":"decodingRetriesExhausted"}})"));
  // The second entry had metrics only for its recovery attempt, so only that preparation key is
  // present.
  EXPECT_FALSE(json["entries"][1].contains("primaryPreparation"));
  EXPECT_TRUE(json["entries"][1].contains("recoveryPreparation"));
  EXPECT_EQ(json["sealedFrameCount"], 25000);
}

TEST(ProgressiveTranscriptionCheckpointJson, AbsentOptionalsAreOmittedAndCycleIsWrittenAsNull) {
  Checkpoint checkpoint = newTestCheckpoint();
  // The stock checkpoint carries a whisper model, so it is cleared here to test that the key is
  // dropped as well.
  checkpoint.whisperCppModel.reset();
  Json json = encoded(checkpoint);
  for (const char* key : {"whisperCppModel", "lomarindModel", "legacyPrefix", "sourceBackupName", "terminalIncomplete",
                          "sealedFrameCount", "endFrame", "engineState"}) {
    EXPECT_FALSE(json.contains(key)) << key;
  }
  // Unlike the other optionals, an empty cycle keeps its key with a null value, so a reader can
  // tell it from a missing one.
  checkpoint.cycleID.reset();
  EXPECT_TRUE(encoded(checkpoint)["cycleID"].is_null());
}

// The prefix takes over the older document's progress: 32000 frames and next ordinal 2 reappear as
// its end frame and next ordinal, and the read position starts at 32000. Fields the older layout
// lacks get fixed defaults.
TEST(ProgressiveTranscriptionCheckpointJson, VersionOneReadsAsLegacyPrefixAndWritesTheOlderLayoutAgain) {
  std::string document = testing::legacyDocument(testUuid(1), 32000, 2);
  Checkpoint checkpoint = decodeText(document);
  EXPECT_EQ(checkpoint.version, 1);
  ASSERT_TRUE(checkpoint.legacyPrefix.has_value());
  EXPECT_EQ(checkpoint.legacyPrefix->endFrame, 32000);
  EXPECT_EQ(checkpoint.legacyPrefix->nextOrdinal, 2);
  EXPECT_EQ(checkpoint.readThroughFrame, 32000);
  EXPECT_TRUE(checkpoint.entries.empty());
  EXPECT_FALSE(checkpoint.cycleID.has_value());
  EXPECT_EQ(checkpoint.revision, 0);
  EXPECT_EQ(checkpoint.preparationPolicyVersion, 1);
  EXPECT_EQ(checkpoint.transcriptBlocks().size(), 1u);

  Json json = encoded(checkpoint);
  // The version decides the layout when writing, so a version 1 checkpoint gives back an equal
  // document with none of the newer keys.
  EXPECT_EQ(json, parseJson(document));
  for (const char* key : {"readThroughFrame", "entries", "cycleID", "revision", "preparationPolicyVersion"}) {
    EXPECT_FALSE(json.contains(key)) << key;
  }
  EXPECT_EQ(decodeText(json.dump()), checkpoint);
}

TEST(ProgressiveTranscriptionCheckpointJson, RejectsWhatTheLayoutForbids) {
  Json valid = encoded(newTestCheckpoint());
  // Both helpers edit a fresh copy of one valid document, so each case differs from it in a single
  // key.
  auto without = [&](const char* key) {
    Json json = valid;
    json.erase(key);
    return json.dump();
  };
  auto with = [&](const char* key, Json value) {
    Json json = valid;
    json[key] = std::move(value);
    return json.dump();
  };
  // An unknown version is reported as an invalid state, not as malformed JSON.
  expectInvalidState([&] { decodeText(with("version", 3)); });
  // The writer can emit a null cycle, but a version 2 document holding one is refused on reading.
  expectJsonError([&] { decodeText(with("cycleID", nullptr)); });
  expectJsonError([&] { decodeText(without("preparationPolicyVersion")); });
  expectJsonError([&] { decodeText(without("recordID")); });
  // The number is given as a string, and the decoder does not convert it.
  expectJsonError([&] { decodeText(with("revision", "1")); });
  expectJsonError([&] { decodeText(with("recordID", "not-a-uuid")); });
  // Decoding validates.
  expectInvalidState([&] { decodeText(with("preparationPolicyVersion", 2)); });
  // The engine name is read as plain text, so an unknown one gets through parsing and is caught by
  // validation.
  expectInvalidState([&] { decodeText(with("engineID", "otherEngine")); });
  // Optional and foreign keys.
  EXPECT_FALSE(decodeText(without("sealedFrameCount")).sealedFrameCount.has_value());
  // Unknown keys are skipped, so the result equals a checkpoint read without them.
  EXPECT_EQ(decodeText(with("somethingElse", 1)), newTestCheckpoint());
  // Keys of the older layout mean nothing in the current one.
  EXPECT_EQ(decodeText(with("endFrame", 99)), newTestCheckpoint());
}

TEST(ProgressiveTranscriptionCheckpointJson, TaggedUnions) {
  // Two known cases in one object are ambiguous. Comparing the message shows that the key count
  // failed, and not the empty accepted value.
  expectJsonError(
      [] {
        decodeProgressiveTranscriptionCheckpointOutcome(
            parseJson(R"({"accepted":{"_0":{}},"unresolved":{"_0":"interrupted"}})"));
      },
      std::string(kInvalidNumberOfKeysMessage));
  expectJsonError([] { decodeProgressiveTranscriptionCheckpointOutcome(parseJson("{}")); },
                  std::string(kInvalidNumberOfKeysMessage));
  // The key count is right here, but the failure name is unknown, so no particular message is
  // expected.
  expectJsonError([] { decodeProgressiveTranscriptionCheckpointOutcome(parseJson(R"({"unresolved":{"_0":"later"}})")); });

  // A case without values is written as an empty object, not as a bare string.
  auto confirm = decodeProgressiveTranscriptionCheckpointMutation(parseJson(R"({"confirmIncomplete":{}})"));
  EXPECT_TRUE(std::holds_alternative<Checkpoint::Mutation::ConfirmIncomplete>(confirm.value));
  EXPECT_EQ(parseJson(encodeProgressiveJson(toJson(confirm))), parseJson(R"({"confirmIncomplete":{}})"));

  // The unknown key beside "reserve" does not count as a second case, and the missing third value
  // reads as no preparation.
  auto reserve = decodeProgressiveTranscriptionCheckpointMutation(
      parseJson(R"({"reserve":{"_0":{"ordinal":0,"startFrame":0,"endFrame":10},"_1":"recovery"},"other":1})"));
  const auto& r = std::get<Checkpoint::Mutation::Reserve>(reserve.value);
  EXPECT_EQ(r.range, (RecognitionAudioRange{0, 0, 10}));
  EXPECT_EQ(r.phase, RecognitionAttemptPhase::recovery);
  EXPECT_FALSE(r.preparation.has_value());
  // A resolve needs its outcome as a third value. Here only the range and phase are given, so
  // decoding fails.
  expectJsonError([] {
    decodeProgressiveTranscriptionCheckpointMutation(parseJson(R"({"resolve":{"_0":{"ordinal":0,"startFrame":0,"endFrame":10},"_1":"primary"}})"));
  });

  // Every mutation survives its JSON form.
  RecognitionAudioRange range{3, 100, 200};
  std::vector<Checkpoint::Mutation> mutations = {
      {Checkpoint::Mutation::BeginCycle{testUuid(9)}},
      {Checkpoint::Mutation::Reserve{range, RecognitionAttemptPhase::primary, testMetrics(100)}},
      {Checkpoint::Mutation::Resolve{range, RecognitionAttemptPhase::recovery, Checkpoint::Outcome::accepted(testResult(range))}},
      {Checkpoint::Mutation::Resolve{range, RecognitionAttemptPhase::primary,
                                     Checkpoint::Outcome::knownEmpty(RecognitionKnownEmptyReason::noSpeech)}},
      {Checkpoint::Mutation::Seal{123456789012}},
      {Checkpoint::Mutation::ConfirmIncomplete{}}};
  // Wrapping each mutation in a change also covers the surrounding identifiers and revisions. The
  // seal value is larger than 32 bits can hold, so a narrower frame count would show up here.
  for (const auto& mutation : mutations) {
    Checkpoint::Change change{testUuid(1), testUuid(2), 4, 5, mutation};
    EXPECT_EQ(decodeProgressiveTranscriptionCheckpointChange(parseJson(encodeProgressiveJson(toJson(change)))), change)
        << encodeProgressiveJson(toJson(change));
  }
}

TEST(ProgressiveTranscriptionCheckpointJson, DerivedListsKeepEntryOrder) {
  EXPECT_TRUE(newTestCheckpoint().transcriptBlocks().empty());

  Checkpoint checkpoint = decodeText(testing::legacyDocument(testUuid(1), 16000, 1));
  // Moves a version 1 checkpoint to the current layout by hand while keeping its legacy prefix.
  // The cycle is set as well, because version 2 does not accept a missing one.
  checkpoint.version = 2;
  checkpoint.cycleID = testUuid(100);
  checkpoint.sourceBackupName = "late-" + std::string(64, 'a');
  // The ranges continue where the prefix stops, at ordinal 1 and frame 16000, since the legacy
  // document was built with 16000 frames and next ordinal 1.
  RecognitionAudioRange first{1, 16000, 32000}, second{2, 32000, 48000}, third{3, 48000, 64000};
  for (const auto& range : {first, second, third}) checkpoint.reserve(range, RecognitionAttemptPhase::primary, std::nullopt);
  // Later block first: nothing is sorted.
  checkpoint.resolve(second, Checkpoint::Outcome::accepted(testResult(second, "second")));
  checkpoint.resolve(first, Checkpoint::Outcome::accepted(testResult(first, "first")));
  checkpoint.validate(std::nullopt);

  std::vector<std::string> texts;
  // The legacy text comes first, followed by accepted blocks in the order their ranges were
  // reserved. Resolving the second range before the first does not change that.
  for (const auto& block : checkpoint.transcriptBlocks()) texts.push_back(block.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"legacy", "first", "second"}));
  ASSERT_EQ(checkpoint.acceptedResults().size(), 2u);
  EXPECT_EQ(checkpoint.acceptedResults()[0].range, first);
  // The third range was reserved but given no outcome, and it still counts as unresolved.
  EXPECT_EQ(checkpoint.unresolvedRanges(), (std::vector<RecognitionAudioRange>{third}));

  Checkpoint expected = checkpoint;
  expected.pendingChanges.clear();
  // A checkpoint holding both a legacy prefix and current entries must also survive encoding and
  // decoding.
  EXPECT_EQ(decodeText(encodeProgressiveJson(toJson(checkpoint))), expected);
}

}  // namespace
}  // namespace korvello
