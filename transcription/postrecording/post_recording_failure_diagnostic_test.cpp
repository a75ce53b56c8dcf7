/*
 * Turns thrown errors into the two forms a failed post-recording job is reported in, a reason
 * worded for the user and a short cause code for the log, and compares them with tables. Each
 * table row holds a function that throws; `captured` runs it and hands the resulting
 * `exception_ptr` to the mapping under test. The reason may also depend on the stage the job was
 * in, while the cause code comes from the error alone. The remaining tests cover step names, the
 * log line and `Attempt`, which passes on one failure at most and can be bound as the current one
 * for the length of a call.
 */
#include "domain/transcription/post_recording_failure_diagnostic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <barrier>
#include <functional>
#include <new>
#include <system_error>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/testing/capturing_log_sink.h"
#include "domain/settings/app_strings.h"
#include "audio/runtime/recording_session_error.h"
#include "transcription/audio/post_recording_mono_audio_normalizer_error.h"
#include "transcription/audio/progressive_audio_feed_error.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/full_audio_transcription_engine_registry_error.h"
#include "domain/transcription/local_post_recording_processor_error.h"
#include "domain/transcription/recognition_fragment_failure.h"
#include "domain/transcription/transcription_out_of_memory_error.h"
#include "transcription/core/record_speaker_document.h"
#include "transcription/lomarind/lomarind_tessivane_runtime_error.h"
#include "transcription/postrecording/post_recording_failure_reason.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello {
namespace {

using Diagnostic = PostRecordingFailureDiagnostic;
using Step = Diagnostic::Step;
using Reason = PostRecordingFailureReason;
using Stage = PostRecordingProcessingStage;
using SnapshotError = PostRecordingJobSnapshotError;
using Engine = FullAudioTranscriptionEngineError;

// One row of the cause table. The error is kept as a function because the rows throw unrelated
// types, which no single value type could hold without losing what they are.
struct Thrown {
  const char* name;
  std::function<void()> raise;
};

// The error is copied into the function and thrown again as type `E`. Pass the concrete type:
// given a reference to a base class, `E` would be deduced as the base and the derived part cut off
// before the throw.
template <class E>
std::function<void()> raising(E error) {
  return [error] { throw error; };
}

// Throws and catches for real, so the pointer carries the error's dynamic type. The catch-all also
// takes values that are no exceptions, such as the `throw 7` row. A function that returns normally
// yields null.
std::exception_ptr captured(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// JSON has no notation for NaN, so a document holding one cannot be written faithfully.
// `encoded()` is expected to throw here, and the cause table checks which code that gets.
RecordSpeakerDocument speakerDocumentHoldingNaN() {
  RecordSpeakerDocument document;
  document.speakers.push_back(RecordSpeaker{"cluster-1", "Speaker 1", {0.5f, std::nanf("")}, 3.0, std::nullopt, std::nullopt});
  return document;
}

// A type that no mapping knows, which leads to the fallbacks. Its message looks like a private
// path, so any code that echoed `what()` would show up as a mismatch with "unknown".
struct Unnamed : std::runtime_error {
  Unnamed() : std::runtime_error("/Users/someone/secret title.m4a") {}
};

// Only the code varies between callers. In the tests below 28 reads as out of space, whereas 13
// reads as a general problem with checking the model set.
ModelResourceAvailability::Problem fileSystemProblem(std::int32_t code) {
  return ModelResourceAvailability::Problem::resource(ModelResourceProblem::fileSystem("r", "open", code));
}

TEST(PostRecordingFailureReasonTest, ErrorsMapInOrder) {
  // Deliberately the out-of-space code: a model problem must stay `invalidModelResource` and not
  // turn into `diskFull`, although both conditions apply.
  const auto problem = fileSystemProblem(28);
  // A row gives the error, the stage it struck in and the reason expected. Several errors satisfy
  // more than one rule, so the rows also fix which rule is tried first: a registry error during
  // `saving` reads as an invalid configuration, not as a saving failure.
  struct Case {
    const char* name;
    std::function<void()> raise;
    // Empty when no stage is known. For errors without a rule of their own the stage decides:
    // `preparing` and `saving` map to reasons of the same name, `recognizing` and `diarizing` both
    // to `recognizing`, and no stage at all to `failed`.
    std::optional<Stage> stage;
    Reason expected;
  };
  // For file errors the errno outranks the stage. ENOSPC while saving and EDQUOT while recognizing
  // both give `diskFull`, ENOMEM from `mmap` gives `outOfMemory`, but EIO while saving falls
  // through to `saving`. The audio feed behaves alike with its own error type: ENOSPC gives
  // `diskFull`, while EIO and a detached feed give `recognizing`, the latter even during `saving`.
  // Memory shortages name a model only when the error carries one; `bad_alloc` and a thread that
  // could not start leave the name empty.
  const std::vector<Case> cases = {
      {"model problem", raising(PostRecordingModelResourceError(problem)), Stage::saving,
       Reason::invalidModelResource(problem)},
      {"cancellation", raising(CancellationError()), Stage::preparing, Reason(Reason::Case::cancelledByUser)},
      {"a transcript on a full disk", [] { throwFileError("write", "/t.md", ENOSPC); }, Stage::saving,
       Reason(Reason::Case::diskFull)},
      {"progress on a full disk, whatever the stage", [] { throwFileError("write", "/p.json", EDQUOT); },
       Stage::recognizing, Reason(Reason::Case::diskFull)},
      {"another write failure falls to the stage", [] { throwFileError("write", "/t.md", EIO); }, Stage::saving,
       Reason(Reason::Case::saving)},
      {"configuration", raising(SnapshotError::invalidTranscriptionConfiguration(LocalTranscriptionConfigurationSnapshotError(
                            LocalTranscriptionConfigurationSnapshotError::Case::unsupportedMode))),
       std::nullopt, Reason(Reason::Case::invalidTranscriptionConfiguration)},
      {"metadata configuration", raising(SnapshotError::plain(SnapshotError::Case::metadataConfigurationMismatch)),
       std::nullopt, Reason(Reason::Case::invalidTranscriptionConfiguration)},
      {"metadata audio source", raising(SnapshotError::plain(SnapshotError::Case::metadataAudioSourceMismatch)),
       std::nullopt, Reason(Reason::Case::invalidTranscriptionConfiguration)},
      {"audio source", raising(SnapshotError::invalidAudioSource(RecordAudioSourceSnapshotError::missingAudioRecordingEngine())),
       std::nullopt, Reason(Reason::Case::invalidAudioRecordingEngine)},
      {"missing path", raising(SnapshotError::missingPath(SnapshotError::MissingField::speakerDataFilePath)),
       std::nullopt, Reason::missingPath(SnapshotError::MissingField::speakerDataFilePath)},
      {"collision", raising(SnapshotError::destinationCollidesWithInput(SnapshotError::PathField::recordFilePath,
                                                                        SnapshotError::PathField::notesFilePath)),
       std::nullopt, Reason(Reason::Case::invalidFilePath)},
      {"records directory", raising(SnapshotError::plain(SnapshotError::Case::invalidRecordsDirectory)), std::nullopt,
       Reason(Reason::Case::invalidFilePath)},
      {"unsupported mode", raising(SnapshotError::plain(SnapshotError::Case::unsupportedMode)), std::nullopt,
       Reason(Reason::Case::unsupportedMode)},
      {"audio not ready", raising(SnapshotError::plain(SnapshotError::Case::audioNotReady)), std::nullopt,
       Reason(Reason::Case::audioNotReady)},
      {"registry", raising(FullAudioTranscriptionEngineRegistryError(FullAudioTranscriptionEngineRegistryError::Case::missingWhisperCppModel)), Stage::saving,
       Reason(Reason::Case::invalidTranscriptionConfiguration)},
      {"feed", raising(ProgressiveAudioFeedError::detached()), Stage::saving, Reason(Reason::Case::recognizing)},
      {"feed's spool on a full disk", raising(ProgressiveAudioFeedError::fileOperationFailed("write", ENOSPC)),
       Stage::recognizing, Reason(Reason::Case::diskFull)},
      {"feed's spool otherwise", raising(ProgressiveAudioFeedError::fileOperationFailed("write", EIO)),
       Stage::recognizing, Reason(Reason::Case::recognizing)},
      {"timecodes", raising(LocalPostRecordingProcessorError::invalidTranscriptTimecodes()), std::nullopt,
       Reason(Reason::Case::invalidTranscriptTimecodes)},
      {"interrupted in both attempts", raising(LocalPostRecordingProcessorError::recognitionInterrupted()),
       Stage::recognizing, Reason(Reason::Case::recognitionInterrupted)},
      {"job already active falls to the stage", raising(LocalPostRecordingProcessorError::jobAlreadyActive()),
       Stage::preparing, Reason(Reason::Case::preparing)},
      {"engine", raising(Engine::processingFailed("E", Engine::Component::speechAlignment)), std::nullopt,
       Reason::engine(Engine::processingFailed("E", Engine::Component::speechAlignment))},
      {"queue error by name", raising(Error("PostRecordingProcessingCoordinatorError", 3, "x")), Stage::saving,
       Reason(Reason::Case::statusSave)},
      {"unnamed, preparing", raising(Unnamed()), Stage::preparing, Reason(Reason::Case::preparing)},
      {"unnamed, recognizing", raising(Unnamed()), Stage::recognizing, Reason(Reason::Case::recognizing)},
      {"unnamed, diarizing", raising(Unnamed()), Stage::diarizing, Reason(Reason::Case::recognizing)},
      {"unnamed, saving", raising(Unnamed()), Stage::saving, Reason(Reason::Case::saving)},
      {"unnamed, no stage", raising(Unnamed()), std::nullopt, Reason(Reason::Case::failed)},
      {"not even an exception", [] { throw 7; }, Stage::saving, Reason(Reason::Case::saving)},
      {"an engine without memory for its model",
       raising(TranscriptionOutOfMemoryError("E", Engine::Component::speechRecognition, "whisperQ5Name")),
       Stage::recognizing, Reason::outOfMemory("whisperQ5Name")},
      {"an allocation, whatever the stage", [] { throw std::bad_alloc(); }, Stage::saving, Reason::outOfMemory("")},
      {"a thread not started", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
       Stage::preparing, Reason::outOfMemory("")},
      {"a mapping refused", [] { throwFileError("mmap", "/m.bin", ENOMEM); }, Stage::recognizing,
       Reason::outOfMemory("")},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the comparison below is a plain boolean and prints
    // neither of its sides.
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Reason::fromError(captured(c.raise), c.stage) == c.expected);
  }
}

TEST(PostRecordingFailureReasonTest, UserTexts) {
  AppStrings strings(AppLanguage::en);
  using M = SnapshotError::MissingField;
  // Reasons whose text is a single fixed string. Different model problems may share one: a missing
  // catalog, an unknown resource and file-system code 13 all say that the check failed. A missing
  // file, a hash mismatch and code 28 each have their own text, because the user has to do
  // something different about them.
  const std::vector<std::pair<Reason, StringKey>> keyed = {
      {Reason::missingPath(M::audioFilePath), StringKey::postRecordingMissingAudioPath},
      {Reason::missingPath(M::transcriptFilePath), StringKey::postRecordingMissingTranscriptPath},
      {Reason::missingPath(M::recordFilePath), StringKey::postRecordingMissingRecordPath},
      {Reason::missingPath(M::speakerDataFilePath), StringKey::postRecordingMissingSpeakerPath},
      {Reason::invalidModelResource(ModelResourceAvailability::Problem::catalog(ModelResourceCatalogError::bundledCatalogMissing())),
       StringKey::modelSetCheckProblem},
      {Reason::invalidModelResource(ModelResourceAvailability::Problem::resource(ModelResourceProblem::unknownResource("r"))),
       StringKey::modelSetCheckProblem},
      {Reason::invalidModelResource(ModelResourceAvailability::Problem::resource(ModelResourceProblem::missingResource("r", "/p"))),
       StringKey::modelSetMissing},
      {Reason::invalidModelResource(ModelResourceAvailability::Problem::resource(ModelResourceProblem::hashMismatch("r", "/p"))),
       StringKey::modelSetInvalidLocalProblem},
      {Reason::invalidModelResource(fileSystemProblem(28)), StringKey::modelInstallationOutOfSpaceProblem},
      {Reason::invalidModelResource(fileSystemProblem(13)), StringKey::modelSetCheckProblem},
      {Reason(Reason::Case::cancelledByUser), StringKey::postRecordingCancelledByUser},
      {Reason(Reason::Case::invalidTranscriptTimecodes), StringKey::invalidTranscriptTimecodes},
      {Reason(Reason::Case::recognitionInterrupted), StringKey::postRecordingInterruptedError},
      {Reason(Reason::Case::statusSave), StringKey::postRecordingStatusSaveError},
      {Reason(Reason::Case::failed), StringKey::postRecordingFailed},
      {Reason(Reason::Case::temporaryAudioCleanupWarning), StringKey::recordDeletionAudioCleanupFailureMessage},
  };
  for (const auto& [reason, key] : keyed) {
    // Compares with the string table instead of literal text, so rewording a string does not break
    // this test, while picking the wrong key does. The number printed is the reason's case.
    EXPECT_EQ(reason.localizedMessage(strings), strings.text(key)) << static_cast<int>(reason.reasonCase());
  }
  // Outside the table because this text is chosen by an outcome argument and not by a key.
  EXPECT_EQ(Reason(Reason::Case::diskFull).localizedMessage(strings),
            strings.diskFull(DiskFullOutcome::transcriptNotSaved));
  auto missing = Engine::resourceUnavailable("Sondrel", Engine::Component::voiceActivityDetection,
                                             {{"model.bin", "file:///models/model.bin"}});
  FullAudioEngineFailureView view{FullAudioEngineFailureView::Kind::resourceUnavailable, "Sondrel",
                                  FullAudioEngineFailureView::Component::voiceActivityDetection,
                                  {{"model.bin", "/models/model.bin"}}};
  EXPECT_EQ(Reason::engine(missing).localizedMessage(strings), strings.postRecordingEngineFailure(view));
  // A model that is there but does not load says so, by its name alone.
  auto damaged = Engine::resourceUnavailable("whisper.cpp", Engine::Component::speechRecognition,
                                             {{"ggml-base.bin", "file:///home/u/models/ggml-base.bin", true}});
  // Spelled out in full, so the test fixes the wording itself. The third field of the resource,
  // set to true, is what separates this from the previous case, and the folder "/home/u/models"
  // must not appear in the text.
  EXPECT_EQ(Reason::engine(damaged).localizedMessage(strings),
            "Damaged files: whisper.cpp, speech recognition (ggml-base.bin). Install them again.");
  // Memory that ran short names the model and what to do, and blames no file.
  EXPECT_EQ(Reason::outOfMemory("whisperQ5Name").localizedMessage(strings),
            "There is not enough memory to transcribe this recording with the “" + strings.text(StringKey::whisperQ5Name) +
                "” model. Its audio is kept: close other applications or choose a smaller model in Settings, then choose Try "
                "Again.");
  // With no model name there is nothing to fill into the sentence above, so a fixed text takes its
  // place. This is the form a bare `bad_alloc` ends up with.
  EXPECT_EQ(Reason::outOfMemory("").localizedMessage(strings), strings.text(StringKey::postRecordingOutOfMemory));
}

// Cause codes go to the log, so they may carry fixed words and numbers but nothing taken from a
// message. Several rows plant text such as "write /secret" or "/secret/path" in the error, and the
// full comparison fails if any of it leaks through.
TEST(PostRecordingFailureDiagnosticTest, CauseCodes) {
  // Where a number helps it is kept in brackets: feed error -1 gives
  // "feed.fileOperationFailed(-1)", and a POSIX error gives its errno. Some errors are known only
  // by their domain string, such as "AudioRecordingFailure". The encoding rows throw from real
  // encoders: the byte 0xff never occurs in valid UTF-8, so `dump()` refuses it, and the NaN
  // document must end in the same code although it fails for another reason.
  const std::vector<std::pair<Thrown, std::string>> cases = {
      {{"fragment", raising(RecognitionFragmentFailure(RecognitionFragmentFailure::Case::emptyTranscription))},
       "recognition.emptyTranscription"},
      {{"lomarind init", raising(LomarindTessivaneRuntimeError(
                             LomarindTessivaneRuntimeError::Case::speechRecognitionInitializationFailed))},
       "lomarind.initializationFailed"},
      {{"lomarind range", raising(LomarindTessivaneRuntimeError(LomarindTessivaneRuntimeError::Case::invalidTranscriptionTimeRange))},
       "lomarind.invalidTimeRange"},
      {{"session finalization", raising(RecordingSessionError(RecordingSessionError::Case::audioFinalizationFailed, "m"))},
       "recording.audioFinalizationFailed"},
      {{"session other", raising(RecordingSessionError(RecordingSessionError::Case::startCancelled))}, "recording.failed"},
      {{"recording failure by name", raising(Error("AudioRecordingFailure", 0, "/secret/path"))}, "recording.failed"},
      {{"feed file", raising(ProgressiveAudioFeedError::fileOperationFailed("write /secret", -1))},
       "feed.fileOperationFailed(-1)"},
      {{"feed detached", raising(ProgressiveAudioFeedError::detached())}, "feed.detached"},
      {{"progressive", raising(FullAudioProgressiveRecognitionError::invalidTimeRange())}, "progressive.invalidTimeRange"},
      {{"engine", raising(Engine::resourceUnavailable("E", Engine::Component::speakerDiarization, {}))},
       "engine.resourceUnavailable.speaker_diarization"},
      {{"engine processing", raising(Engine::processingFailed("E", Engine::Component::voiceActivityDetection))},
       "engine.processingFailed.voice_activity_detection"},
      {{"stable input", raising(LocalPostRecordingProcessorError::stableInputFailed(18))},
       "processor.stableInputFailed(18)"},
      {{"job active", raising(LocalPostRecordingProcessorError::jobAlreadyActive())}, "processor.jobAlreadyActive"},
      {{"interrupted", raising(LocalPostRecordingProcessorError::recognitionInterrupted())},
       "processor.recognitionInterrupted"},
      {{"normalizer", raising(PostRecordingMonoAudioNormalizerError::noAudioTracks())}, "normalizer.noAudioTracks"},
      {{"decoding", raising(JsonError(JsonError::Kind::syntax, "bad"))}, "checkpoint.decodingFailed"},
      {{"encoding", [] { (void)nlohmann::json(std::string("\xff")).dump(); }}, "checkpoint.encodingFailed"},
      {{"speaker document with NaN", [] { (void)speakerDocumentHoldingNaN().encoded(); }}, "checkpoint.encodingFailed"},
      {{"checkpoint with invalid text", [] { (void)encodeProgressiveJson(OrderedJson(std::string("\xff"))); }},
       "checkpoint.encodingFailed"},
      {{"models", raising(PostRecordingModelResourceError(fileSystemProblem(5)))}, "models.invalidResource"},
      {{"snapshot", raising(SnapshotError::plain(SnapshotError::Case::audioNotReady))}, "snapshot.invalid"},
      {{"queue", raising(Error("PostRecordingProcessingCoordinatorError", 0, "x"))}, "coordinator.failed"},
      {{"registry", raising(FullAudioTranscriptionEngineRegistryError(FullAudioTranscriptionEngineRegistryError::Case::missingLomarindModel))}, "engineRegistry.failed"},
      {{"posix", raising(FileError(FileError::kindForErrno(EACCES), "open", "/secret", EACCES))},
       "POSIXErrorDomain(" + std::to_string(EACCES) + ")"},
      {{"unnamed", raising(Unnamed())}, "unknown"},
  };
  for (const auto& [thrown, expected] : cases) {
    // Runs outside any stage or step: the code depends on the error alone, so the same error gives
    // the same code wherever it is reported.
    EXPECT_EQ(Diagnostic::causeCode(captured(thrown.raise)), expected) << thrown.name;
  }
}

TEST(PostRecordingFailureDiagnosticTest, StepsParseOnlyTheirExactNames) {
  EXPECT_EQ(Diagnostic::stepFromName("process"), Step::process);
  EXPECT_EQ(Diagnostic::stepFromName("feedStart"), Step::feedStart);
  // The match is case-sensitive; a near miss gives no step instead of the closest one.
  EXPECT_EQ(Diagnostic::stepFromName("Process"), std::nullopt);
  EXPECT_EQ(Diagnostic::stepFromName(""), std::nullopt);
  // Takes each value from 0 up to `process` through its name and back. This treats `process` as
  // the highest value, so a step added after it would escape the loop until the bound is moved.
  for (int i = 0; i <= static_cast<int>(Step::process); ++i) {
    EXPECT_EQ(Diagnostic::stepFromName(Diagnostic::name(static_cast<Step>(i))), static_cast<Step>(i));
  }
}

TEST(PostRecordingFailureDiagnosticTest, LogLineCarriesStepAndCauseOnly) {
  // Has to exist before the call to `log`, or there is nothing to catch the line.
  testing::CapturingLogSink sink;
  Diagnostic::log(Step::normalizeAudio, "normalizer.readerFailed");
  auto lines = sink.lines();
  // Asserted and not merely expected, because the lines below index into the vector.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::error);
  EXPECT_EQ(lines[0].subsystem, "com.korvello.Transcription");
  EXPECT_EQ(lines[0].category, "PostRecordingProcessingCoordinator");
  // Compared as a whole, not searched for a part, so an extra field such as a title or a path
  // would fail the test.
  EXPECT_EQ(lines[0].message, "Post-recording operation failed: step=normalizeAudio cause=normalizer.readerFailed");
}

TEST(PostRecordingFailureDiagnosticTest, AttemptReportsTheFirstFailureOnly) {
  std::vector<Diagnostic> sent;
  // Collects what gets through. The callback refers to `sent` on this stack, so the attempt must
  // not report after the test ends.
  auto attempt = std::make_shared<Diagnostic::Attempt>([&](const Diagnostic& d) { sent.push_back(d); });
  // A cancellation is not a failure: it is not reported, and it does not use up the single report
  // either, since the next call still gets through.
  attempt->report(Step::recognize, CancellationError());
  attempt->report(Step::normalizeAudio, PostRecordingMonoAudioNormalizerError::noAudioTracks());
  // A real failure, but a later one. It is dropped because it usually follows from the first,
  // whose step and cause are the useful ones.
  attempt->report(Step::publish, Unnamed());
  ASSERT_EQ(sent.size(), 1u);
  // Both parts belong to the second call: its step `normalizeAudio` and the code made from its
  // error.
  EXPECT_EQ(sent[0], (Diagnostic{Step::normalizeAudio, "normalizer.noAudioTracks"}));
}

TEST(PostRecordingFailureDiagnosticTest, DetachedFeedIsSilentOnlyWhileCancelled) {
  // Tasks on the main actor run only while this loop is driven. That lets the test cancel a task
  // before its body starts, with no race.
  TestMainLoop loop;
  std::vector<Diagnostic> sent;
  auto attempt = std::make_shared<Diagnostic::Attempt>([&](const Diagnostic& d) { sent.push_back(d); });
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    // `report` is told nothing about cancellation; it has to find out from the task it runs in.
    // This is why the call is made inside a spawned task and not directly in the test.
    attempt->report(Step::feedRead, ProgressiveAudioFeedError::detached());
    co_return;
  });
  // Must come before `runUntilIdle`. The other way round, the body would run uncancelled and the
  // detached feed would be reported.
  handle.cancel();
  loop.runUntilIdle();
  EXPECT_TRUE(sent.empty());

  // Other feed errors are reported even while cancelled.
  auto other = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    // The same attempt as before: it can still report, so the silent call above did not use it up.
    attempt->report(Step::feedRead, ProgressiveAudioFeedError::concurrentReader());
    co_return;
  });
  other.cancel();
  loop.runUntilIdle();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cause, "feed.concurrentReader");

  std::vector<Diagnostic> uncancelled;
  // A new attempt, because the first has already spent its one report. The call below runs in no
  // cancelled task, so the very error that was silent before is now reported.
  Diagnostic::Attempt fresh([&](const Diagnostic& d) { uncancelled.push_back(d); });
  fresh.report(Step::feedRead, ProgressiveAudioFeedError::detached());
  ASSERT_EQ(uncancelled.size(), 1u);
  EXPECT_EQ(uncancelled[0].cause, "feed.detached");
}

TEST(PostRecordingFailureDiagnosticTest, TwoTasksAtOnceLogOneLine) {
  // A single round might never make the two threads overlap, so the race is repeated many times.
  for (int round = 0; round < 200; ++round) {
    // Atomic because a faulty attempt would run the callback on both threads at once, and the
    // count must stay correct in exactly that case.
    std::atomic<int> calls{0};
    std::string firstCause;
    auto attempt = std::make_shared<Diagnostic::Attempt>([&](const Diagnostic& d) {
      // `fetch_add` returns the former value, so only one call sees 0. That leaves one writer of
      // the string even if the callback runs twice.
      if (calls.fetch_add(1) == 0) firstCause = d.cause;
    });
    // Holds each thread until both have arrived, so that neither has finished its report before
    // the other has started.
    std::barrier start(2);
    auto racer = [&](LocalPostRecordingProcessorError error) {
      start.arrive_and_wait();
      attempt->report(Step::process, error);
    };
    std::thread a(racer, LocalPostRecordingProcessorError::jobAlreadyActive());
    std::thread b(racer, LocalPostRecordingProcessorError::currentRecordMissing());
    // Both threads must have ended before the plain string is read below; the joins are what makes
    // that read safe from a data race.
    a.join();
    b.join();
    ASSERT_EQ(calls.load(), 1) << "round " << round;
    // Either thread may win, so both causes are accepted; what matters is that one of them arrived
    // whole.
    EXPECT_TRUE(firstCause == "processor.jobAlreadyActive" || firstCause == "processor.currentRecordMissing");
  }
}

TEST(PostRecordingFailureDiagnosticTest, CurrentAttemptIsBoundPerTask) {
  // With nothing bound the current attempt is null, so code that reads it has to allow for that.
  EXPECT_EQ(Diagnostic::Attempt::current().get(), nullptr);
  // The callback does nothing, as only the identity of the attempt is compared.
  auto attempt = std::make_shared<Diagnostic::Attempt>([](const Diagnostic&) {});
  // The binding holds while the function runs. Inside, the very same object is visible; afterwards
  // the former value, null, is back, so one job's attempt cannot carry over into what runs next.
  Diagnostic::Attempt::current().withValue(attempt, [&] {
    EXPECT_EQ(Diagnostic::Attempt::current().get(), attempt);
    return 0;
  });
  EXPECT_EQ(Diagnostic::Attempt::current().get(), nullptr);
}

}  // namespace
}  // namespace korvello
