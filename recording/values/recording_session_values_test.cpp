/*
 * Checks the value types of a recording session: what their equality takes into account, which
 * issue a start error becomes, and what a finished session writes into its record. The first three
 * tests compare pairs of values that are kept alike except for the part under test, so a failure
 * points at that part. The last two are tables whose rows pass through one function, with the
 * row's name attached to a failure. The errors are built in place and the save is a lambda, so no
 * recording runs and nothing is stored.
 */
#include "recording/values/recording_session_values.h"

#include <gtest/gtest.h>

#include "audio/capture/audio_recording_failure.h"
#include "audio/capture/system_audio_capture_error.h"
#include "core/concurrency/cancellation.h"
#include "audio/runtime/recording_session_error.h"
#include "records/record.h"
#include "records/testing/test_record.h"
#include "recording/session/recording_session_start_failure_issue.h"

namespace korvello {
namespace {

// The result given a file and a duration still equals the bare completed one, so code that must
// notice a changed file or duration cannot rely on this operator. The message of a failed
// finalization does count, because it is part of the outcome itself.
TEST(RecordingSessionValuesTest, StopResultsCompareByOutcomeOnly) {
  RecordingSessionStopResult withFile = RecordingSessionStopResult::completed();
  withFile.audioRecordingResult = AudioRecordingResult{FileURL::file("/a.m4a")};
  withFile.duration = 12.5;
  EXPECT_EQ(withFile, RecordingSessionStopResult::completed());
  EXPECT_NE(RecordingSessionStopResult::completed(), RecordingSessionStopResult::noActiveSession());
  using Failed = RecordingSessionStopResult::AudioFinalizationFailed;
  // Both optional members stay empty, so the message is the only thing that can tell two of these
  // results apart.
  auto failed = [](const char* message) { return RecordingSessionStopResult{Failed{message}, std::nullopt, std::nullopt}; };
  EXPECT_EQ(failed("x"), failed("x"));
  EXPECT_NE(failed("x"), failed("y"));

  // Both sides share this record and token, so the first comparison varies only the file and
  // duration, which equality ignores.
  const Uuid record = Uuid::random();
  const RecordingRuntimeToken token{Uuid::random()};
  EXPECT_EQ((RecordingSessionTerminalCompletion{record, token, withFile}),
            (RecordingSessionTerminalCompletion{record, token, RecordingSessionStopResult::completed()}));
  // Only the token differs here: two runs for the same record with the same result are still
  // different completions.
  EXPECT_NE((RecordingSessionTerminalCompletion{record, token, withFile}),
            (RecordingSessionTerminalCompletion{record, RecordingRuntimeToken{Uuid::random()}, withFile}));
}

TEST(RecordingSessionValuesTest, IssuesCompareKindAndEveryPayloadField) {
  using Kind = RecordingSessionIssue::Kind;
  const auto usb = MicrophoneSelection::device("usb", "USB");
  EXPECT_EQ(RecordingSessionIssue::microphoneFallback(usb, "Built-in"),
            RecordingSessionIssue::microphoneFallback(MicrophoneSelection::device("usb", "renamed"), "Built-in"))
      << "selections compare by uid";
  EXPECT_NE(RecordingSessionIssue::microphoneFallback(usb, "Built-in"),
            RecordingSessionIssue::microphoneFallback(usb, "Headset"));
  // An absent name and a present one must differ, so an empty optional is not treated as a match
  // for whatever the other side holds.
  EXPECT_NE(RecordingSessionIssue::microphoneUnavailable(usb, std::nullopt),
            RecordingSessionIssue::microphoneUnavailable(usb, "Built-in"));
  EXPECT_NE(RecordingSessionIssue::microphoneUnavailable(usb, std::nullopt),
            RecordingSessionIssue::microphoneUnavailable(MicrophoneSelection::systemDefault(), std::nullopt));
  EXPECT_NE(RecordingSessionIssue::sourceResumeFailed(AudioInputSource::microphone, "x"),
            RecordingSessionIssue::sourceResumeFailed(AudioInputSource::systemAudio, "x"));
  // The message is the same on both sides, so only the kind can make these two unequal.
  EXPECT_NE(RecordingSessionIssue::audioRecordingFailed("x"), RecordingSessionIssue::audioRuntimeFailed("x"));
  EXPECT_EQ(RecordingSessionIssue(Kind::systemAudioUnavailable), RecordingSessionIssue(Kind::systemAudioUnavailable));
}

TEST(RecordingSessionValuesTest, MicrophoneIssuesDifferingOnlyInDismissalAreNotEqual) {
  RecordingMicrophoneIssue shown{Uuid::random(), RecordingSessionIssue(RecordingSessionIssue::Kind::microphonePermissionDenied),
                                 3, FeedbackIssue{FeedbackStage::recordingRuntime, FeedbackCause::recordingFailed}, false};
  // Copying keeps the random id and the other fields, which leaves the dismissal flag as the
  // single difference.
  RecordingMicrophoneIssue dismissed = shown;
  dismissed.isDismissed = true;
  EXPECT_NE(shown, dismissed);
  // The enclosing state must take the flag into account too, otherwise a comparison of old and new
  // state would miss a dismissal.
  RecordingInputControlState state;
  state.microphoneIssue = shown;
  RecordingInputControlState other = state;
  other.microphoneIssue = dismissed;
  EXPECT_NE(state, other);
}

TEST(RecordingSessionValuesTest, StartFailureMapsToTheIssueOfTheRecord) {
  using E = RecordingSessionError;
  using Kind = RecordingSessionIssue::Kind;
  struct Case {
    const char* name;
    std::exception_ptr error;
    // Empty when the error is expected to produce no issue at all.
    std::optional<RecordingSessionIssue> issue;
  };
  // Start and finalization failures share one issue kind and keep their own message, so "disk
  // full" and "bad file" must come through unchanged. The last three rows hold exceptions of other
  // types than RecordingSessionError: the tap failure becomes systemAudioUnavailable and its
  // operation and code are dropped, while the runtime failure and the cancellation give no issue.
  const Case cases[] = {
      {"invalid engine", std::make_exception_ptr(E(E::Case::invalidAudioRecordingEngine, "tape")),
       RecordingSessionIssue::invalidAudioRecordingEngine("tape")},
      {"start failed", std::make_exception_ptr(E(E::Case::audioRecordingStartFailed, "disk full")),
       RecordingSessionIssue::audioRecordingFailed("disk full")},
      {"finalization failed", std::make_exception_ptr(E(E::Case::audioFinalizationFailed, "bad file")),
       RecordingSessionIssue::audioRecordingFailed("bad file")},
      {"configuration", std::make_exception_ptr(E(E::Case::invalidTranscriptionConfiguration)),
       RecordingSessionIssue(Kind::invalidTranscriptionConfiguration)},
      {"microphone permission", std::make_exception_ptr(E(E::Case::microphonePermissionDenied)),
       RecordingSessionIssue(Kind::microphonePermissionDenied)},
      {"screen permission", std::make_exception_ptr(E(E::Case::screenRecordingPermissionDenied)),
       RecordingSessionIssue(Kind::screenRecordingPermissionDenied)},
      {"system audio permission", std::make_exception_ptr(E(E::Case::systemAudioPermissionDenied)),
       RecordingSessionIssue(Kind::systemAudioPermissionDenied)},
      {"unsupported mode", std::make_exception_ptr(E(E::Case::unsupportedTranscriptionMode)), std::nullopt},
      {"already active", std::make_exception_ptr(E(E::Case::sessionAlreadyActive)), std::nullopt},
      {"no audio path", std::make_exception_ptr(E(E::Case::missingRequiredAudioFilePath)), std::nullopt},
      {"cancelled", std::make_exception_ptr(E(E::Case::startCancelled)), std::nullopt},
      {"tap failure", std::make_exception_ptr(SystemAudioCaptureError::audioSystem(SystemAudioTapOperation::createProcessTap, -1)),
       RecordingSessionIssue(Kind::systemAudioUnavailable)},
      {"runtime failure", std::make_exception_ptr(AudioRecordingFailure("gone")), std::nullopt},
      {"task cancelled", std::make_exception_ptr(CancellationError()), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(recordingSessionIssue(c.error), c.issue) << c.name;
}

TEST(RecordingSessionValuesTest, TerminalCompletionAppliesDurationAndFailureToItsOwnRecord) {
  using Failed = RecordingSessionStopResult::AudioFinalizationFailed;
  // The result and the two flags before the duration set up the run; duration, status and
  // willApply are what must hold afterwards. Each record starts at 5 and pending, so those values
  // mean it was left, or put back, as it was.
  struct Case {
    std::string name;
    bool ownRecord;
    RecordingSessionStopResult result;
    bool saveThrows;
    double duration;
    PostRecordingStatus status;
    bool willApply;
  };
  // The parameter is a copy, so the caller's result keeps its own duration.
  auto withDuration = [](RecordingSessionStopResult result) {
    result.duration = 42;
    return result;
  };
  // The row for another record carries 42 and an outcome that fails its own record in a later row,
  // so an unchanged 5 and pending show that the whole completion was skipped. In the last row the
  // save is given 42 and failed, then throws, and the record must return to 5 and pending.
  const std::vector<Case> cases = {
      {"another record", false, withDuration(RecordingSessionStopResult::noActiveSession()), false, 5,
       PostRecordingStatus::pending, false},
      {"completed with a duration", true, withDuration(RecordingSessionStopResult::completed()), false, 42,
       PostRecordingStatus::pending, true},
      {"completed without a duration", true, RecordingSessionStopResult::completed(), false, 5,
       PostRecordingStatus::pending, true},
      {"no session", true, RecordingSessionStopResult::noActiveSession(), false, 5, PostRecordingStatus::failed, true},
      {"finalization failed", true, withDuration({Failed{"disk full"}, std::nullopt, std::nullopt}), false, 42,
       PostRecordingStatus::failed, true},
      {"save throws", true, withDuration({Failed{"disk full"}, std::nullopt, std::nullopt}), true, 5,
       PostRecordingStatus::pending, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = testing::makeTestRecord(Uuid::random(), "Weekly", 5);
    record->setPostRecordingStatus(PostRecordingStatus::pending);
    const RecordingSessionTerminalCompletion completion{c.ownRecord ? record->id() : Uuid::random(),
                                                        RecordingRuntimeToken::random(), c.result};
    bool willApplyCalled = false;
    // Taken inside the save, so it shows the record as it was at that moment, before a failed save
    // undoes the change. It stays empty when the save is not called.
    std::optional<std::pair<double, PostRecordingStatus>> saved;
    auto apply = [&] {
      completion.apply(*record, [&] { willApplyCalled = true; }, [&](Record& r) {
        saved = std::pair(r.duration(), r.postRecordingStatus());
        if (c.saveThrows) throw AudioRecordingFailure("store is read-only");
      });
    };
    if (c.saveThrows) {
      EXPECT_THROW(apply(), AudioRecordingFailure);
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->first, 42) << "what the failed save was given";
      EXPECT_EQ(saved->second, PostRecordingStatus::failed);
    } else {
      apply();
      // A completion for its own record is saved even when it changes nothing, as in the row
      // without a duration.
      EXPECT_EQ(saved.has_value(), c.ownRecord);
    }
    // True in the throwing row as well: the callback has already run by the time the save fails,
    // and it is not taken back.
    EXPECT_EQ(willApplyCalled, c.willApply);
    EXPECT_EQ(record->duration(), c.duration);
    EXPECT_EQ(record->postRecordingStatus(), c.status);
  }
}

}  // namespace
}  // namespace korvello
