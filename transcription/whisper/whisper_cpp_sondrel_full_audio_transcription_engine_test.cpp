/*
 * Runs the real engine against fake detection, recognition and diarization, so that the order of
 * stages, the mapping of errors and the session state can be checked without models or audio. A
 * test sets what the fakes return or throw, drives the engine through the fixture's blocking
 * helpers, then compares the result and the fakes' call counters. Engine and fixture share the
 * same fake objects, which lets a test change their behaviour between two calls. The last test
 * runs a recognition in a detached task, because it has to cancel while that recognition is in
 * progress.
 */
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "model_resources/model_resource_problem.h"
#include "platform/mlmodel/ml_model_error.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/recognition_fragment_failure.h"
#include "domain/transcription/transcription_out_of_memory_error.h"
#include "domain/transcription/whisper_cpp_sondrel_full_audio_transcription_engine_error.h"
#include "transcription/core/whisper_cpp_sondrel_native_payload.h"
#include "transcription/whisper/batch_speech_detecting.h"
#include "transcription/whisper/batch_transcribing.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cancellation_token.h"
#include "transcription/whisper/sondrel_speaker_diarizer_error.h"
#include "transcription/whisper/speaker_diarizing.h"
#include "transcription/whisper/whisper_library.h"

namespace korvello {
namespace {

using testing::blockingWait;
using testing::Event;
using Engine = WhisperCppSondrelFullAudioTranscriptionEngine;
using Component = FullAudioTranscriptionEngineError::Component;
using Segments = std::vector<BatchTranscriptSegment>;

// Gives SileroVADContext a library whose vadFree does nothing, so a context can be made around a
// null handle and destroyed again. The table is a function static, so the reference stays valid
// for contexts that outlive a test's locals.
const WhisperLibrary& contextFreeingNothing() {
  static const WhisperLibrary library = [] {
    WhisperLibrary l;
    l.vadFree = [](whisper_vad_context*) {};
    return l;
  }();
  return library;
}

// The file fields serve the whole-file overload and the buffer fields the fragment one. By default
// there are no intervals and no errors, which means silence.
struct FakeDetector final : BatchSpeechDetecting {
  std::vector<SpeechInterval> fileIntervals;
  std::vector<SpeechInterval> bufferIntervals;
  std::exception_ptr fileError;
  std::exception_ptr bufferError;
  // The counters are atomic because the engine's tasks may run on another thread than the test
  // that reads them.
  std::atomic<int> bufferRuns{0};
  std::atomic<int> releases{0};
  std::atomic<int> contexts{0};

  Task<std::vector<SpeechInterval>> detectSpeech(FileURL) override {
    // Thrown inside a coroutine, so the engine meets it at its co_await, like a failure of a real
    // detector.
    if (fileError) std::rethrow_exception(fileError);
    co_return fileIntervals;
  }
  Task<std::shared_ptr<SileroVADContext>> progressiveDetectionContext() override {
    ++contexts;
    co_return std::make_shared<SileroVADContext>(contextFreeingNothing(), nullptr);
  }
  std::vector<SpeechInterval> detectSpeech(const std::vector<float>&, const SileroVADContext&,
                                           const SileroVADConfiguration& configuration, double, double) const override {
    // The override has to be const, yet the run must be counted. The cast is well defined because
    // the fixture creates the object as non-const.
    ++const_cast<FakeDetector*>(this)->bufferRuns;
    // Checked on each fragment: the engine must pass the settings for progressive buffers, not
    // those for a file.
    EXPECT_EQ(configuration, SileroVADConfiguration::progressiveBuffer());
    if (bufferError) std::rethrow_exception(bufferError);
    return bufferIntervals;
  }
  Task<void> releaseProgressiveContext() override {
    ++releases;
    co_return;
  }
};

// Returns the same segments for a file and for a fragment. An error set here applies to both
// paths, and prepareError to the preparation alone.
struct FakeTranscriber final : BatchTranscribing {
  Segments segments;
  std::vector<double> fractions;
  std::exception_ptr error;
  // Makes a fragment's recognition wait until the token is cancelled, so that a test can cancel in
  // the middle of it.
  bool fragmentWaitsForToken = false;
  Event fragmentStarted;
  std::atomic<int> wholeRuns{0};
  std::atomic<int> fragmentRuns{0};
  std::atomic<int> resets{0};
  std::atomic<int> prepares{0};
  std::exception_ptr prepareError;
  // The fake's resetProgressiveState only counts, so a cancelled token stays cancelled until a
  // test resets it.
  std::shared_ptr<WhisperCancellationToken> token = std::make_shared<WhisperCancellationToken>();

  Task<Segments> transcribe(FileURL, std::vector<SpeechInterval>, RecordLanguage, WhisperModel,
                            std::function<void(double)> progress) override {
    ++wholeRuns;
    for (double f : fractions) {
      // The engine passes an empty function when the caller gave no handler, and calling that
      // would throw.
      if (progress) progress(f);
    }
    // Comes after the reports, so progress has already been queued when the recognition fails.
    if (error) std::rethrow_exception(error);
    co_return segments;
  }
  Task<Segments> transcribeFragment(std::vector<float>, std::int64_t, std::int64_t, std::int64_t,
                                    std::vector<SpeechInterval>, RecordLanguage, WhisperModel) override {
    ++fragmentRuns;
    if (fragmentWaitsForToken) {
      // Signals that the recognition is under way before it starts to wait; a cancel sent after
      // this point is sure to meet it running.
      fragmentStarted.set();
      // Stands in for a recognition that polls the token.
      while (!token->isCancelled()) std::this_thread::yield();
      // This is the recognizer's own error and not a CancellationError, so the engine reports it
      // as a failed recognition.
      throw NativeWhisperBatchInferenceError::inferenceCancelled();
    }
    if (error) std::rethrow_exception(error);
    co_return segments;
  }
  Task<void> resetProgressiveState() override {
    ++resets;
    co_return;
  }
  Task<void> prepareProgressive(WhisperModel) override {
    ++prepares;
    if (prepareError) std::rethrow_exception(prepareError);
    co_return;
  }
  const std::shared_ptr<WhisperCancellationToken>& cancellationToken() const override { return token; }
};

struct FakeDiarizer final : SpeakerDiarizing {
  // One speaker from 0 to 100 s, which covers the segments used in these tests, so their text
  // falls to that speaker.
  std::vector<DiarizedSpeakerSegment> speakers{{"A", 0, 100, 1}};
  std::exception_ptr error;
  std::atomic<int> calls{0};
  // Runs before the error is thrown, so a test can record what had happened by the time
  // diarization began.
  std::function<void()> onCall;
  Task<std::vector<DiarizedSpeakerSegment>> diarize(FileURL) override {
    ++calls;
    if (onCall) onCall();
    if (error) std::rethrow_exception(error);
    co_return speakers;
  }
};

class EngineTest : public ::testing::Test {
protected:
  std::shared_ptr<FakeDetector> detector = std::make_shared<FakeDetector>();
  std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>();
  std::shared_ptr<FakeDiarizer> diarizer = std::make_shared<FakeDiarizer>();
  // The model determines the name key expected in the memory test, and the directory the "models"
  // URL expected for a problem without a path.
  std::shared_ptr<Engine> engine = std::make_shared<Engine>(WhisperModel::largeV3TurboQ5_0, detector, diarizer,
                                                            transcriber,
                                                            FileURL::directory("/home/u/.local/share/Korvello"));

  FullAudioTranscriptionResult transcribe(FullAudioRecognitionProgressCallback progress = nullptr) {
    // The lambda may capture by reference because blockingWait does not return before the task has
    // ended.
    return blockingWait([&]() -> Task<FullAudioTranscriptionResult> {
      FullAudioTranscriptionResult result =
          co_await engine->transcribe(FileURL::file("/rec/a.wav"), RecordLanguage::detect(), progress);
      co_return result;
    });
  }
  // The end frame follows from the sample count: fragment(16000, 16000) covers frames 16000 to
  // 32000, that is 1 to 2 s. The ordinal is fixed at 3, and the sample value does not matter since
  // the fakes ignore it.
  RecognitionFragmentResult fragment(std::size_t samples, std::int64_t startFrame,
                                     RecordLanguage language = RecordLanguage::detect()) {
    RecognitionAudioFragment f{std::vector<float>(samples, 0.1f), 3, startFrame,
                               startFrame + static_cast<std::int64_t>(samples)};
    return blockingWait([&]() -> Task<RecognitionFragmentResult> {
      RecognitionFragmentResult result = co_await engine->recognizeFragment(f, language);
      co_return result;
    });
  }
  // The legacy state comes last here so that most tests can leave it out; the engine takes it
  // first.
  void restore(std::vector<RecognitionFragmentResult> results, RecordLanguage language,
               std::optional<std::string> legacy = std::nullopt) {
    blockingWait([&]() -> Task<void> { co_await engine->restoreProgressiveRecognition(legacy, results, language); });
  }
  FullAudioTranscriptionResult finish() {
    return blockingWait([&]() -> Task<FullAudioTranscriptionResult> {
      FullAudioTranscriptionResult result = co_await engine->finishProgressiveRecognition(FileURL::file("/rec/a.wav"));
      co_return result;
    });
  }
  void cancel() {
    blockingWait([&]() -> Task<void> { co_await engine->cancelProgressiveRecognition(); });
  }
};

TEST_F(EngineTest, PreparingALiveSessionReadiesTheModelAndTheSpeechDetectorEvenWhenTheModelFails) {
  auto prepare = [&] { blockingWait([&]() -> Task<void> { co_await engine->prepareProgressiveRecognition(); }); };
  prepare();
  EXPECT_EQ(transcriber->prepares, 1);
  EXPECT_EQ(detector->contexts, 1);

  // The second preparation fails in the recognizer, yet the context counter must still rise to 2:
  // the engine builds the detector's context before it rethrows.
  transcriber->prepareError = std::make_exception_ptr(std::runtime_error("model unreadable"));
  EXPECT_THROW(prepare(), std::runtime_error) << "the failure stays the first fragment's to report";
  EXPECT_EQ(transcriber->prepares, 2);
  EXPECT_EQ(detector->contexts, 2);
}

TEST_F(EngineTest, NoSpeechGivesAnEmptyAvailableResultWithoutRecognitionOrDiarization) {
  // The fake detector has no intervals by default, so this call ends right after detection.
  FullAudioTranscriptionResult result = transcribe();
  EXPECT_EQ(result, (FullAudioTranscriptionResult{"", {}, FullAudioAttributionOutcome::available()}));
  EXPECT_EQ(transcriber->wholeRuns.load(), 0);
  EXPECT_EQ(diarizer->calls.load(), 0);
}

TEST_F(EngineTest, AllBlankSegmentsFailTheWholeFileButNotTheFinish) {
  detector->fileIntervals = {{0, 5}};
  // The interval set above lets recognition run; both texts are empty once trimmed, which is what
  // the whole-file path refuses.
  transcriber->segments = {{0, 1, " \n"}, {1, 2, ""}};
  EXPECT_THROW(transcribe(), WhisperCppSondrelFullAudioTranscriptionEngineError);
  EXPECT_EQ(diarizer->calls.load(), 0);

  // The blank segment lies from 0 to 1 s, inside frames 0 to 16000, so the restore accepts it and
  // the decision is left to the finish.
  RecognitionFragmentResult blank{{0, 0, 16000}, {}, encodeWhisperCppSondrelNativePayload({{0, 1, "  "}}),
                                  FullAudioTranscriptionEngineID::whisperCppSondrel, 1};
  restore({blank}, RecordLanguage::detect());
  EXPECT_EQ(finish(), (FullAudioTranscriptionResult{"", {}, FullAudioAttributionOutcome::available()}));
  EXPECT_EQ(diarizer->calls.load(), 0);
}

TEST_F(EngineTest, FragmentRangeIsCheckedExactly) {
  // Needed only so that the engine goes on to recognition; the transcriber fake does not look at
  // the intervals.
  detector->bufferIntervals = {{0, 1}};
  // Fragment [16000, 32000): 1 s to 2 s.
  transcriber->segments = {{1.0, 2.0, " exact end "}, {1.5, 1.5, "  "}};
  // The first segment touches both bounds and the second has no length; both are allowed. The
  // second is blank, so one block remains out of two segments.
  RecognitionFragmentResult ok = fragment(16000, 16000);
  ASSERT_EQ(ok.blocks.size(), 1u);
  EXPECT_EQ(ok.blocks[0], (FullAudioTranscriptBlock{"exact end", 1.0, 2.0, std::nullopt}));
  // The payload keeps the segments as returned, blank and untrimmed included.
  EXPECT_EQ(decodeWhisperCppSondrelNativePayload(ok.nativePayload), transcriber->segments);
  EXPECT_EQ(ok.range, (RecognitionAudioRange{3, 16000, 32000}));
  EXPECT_NO_THROW(ok.validate());

  struct Case {
    const char* name;
    Segments segments;
  };
  // Each row breaks one condition of the range check for a fragment from 1 to 2 s. The texts are
  // not blank, so the refusal can come only from the times.
  const Case refused[] = {
      {"1 us past the end", {{1.0, 2.000001, "late"}}},
      {"before the start", {{0.999999, 1.5, "early"}}},
      {"end before start", {{1.6, 1.5, "backwards"}}},
      {"not finite", {{1.0, std::numeric_limits<double>::infinity(), "endless"}}},
  };
  for (const Case& c : refused) {
    transcriber->segments = c.segments;
    try {
      fragment(16000, 16000);
      // Records the failure without leaving the loop, so the remaining rows are still run.
      ADD_FAILURE() << c.name;
    } catch (const FullAudioProgressiveRecognitionError& error) {
      EXPECT_EQ(error.errorCase(), FullAudioProgressiveRecognitionError::Case::invalidTimeRange) << c.name;
    }
  }

  // The times are valid here, so the range check passes and the check for blank text is the one
  // that answers.
  transcriber->segments = {{1.0, 1.5, "\n"}};
  try {
    fragment(16000, 16000);
    ADD_FAILURE() << "blank fragment accepted";
  } catch (const RecognitionFragmentFailure& failure) {
    EXPECT_EQ(failure.errorCase(), RecognitionFragmentFailure::Case::emptyTranscription);
  }
}

TEST_F(EngineTest, FragmentSizeAndZeroSamples) {
  detector->bufferIntervals = {{0, 30}};
  transcriber->segments = {{0, 30, "full"}};
  // 480000 samples at 16000 per second are exactly 30 s, the largest fragment allowed, and the
  // segment ends exactly on that bound.
  EXPECT_EQ(fragment(480000, 0).blocks.size(), 1u);
  try {
    // One sample more is refused as an invalid state, not as an invalid time range, because the
    // size is checked before any stage runs.
    fragment(480001, 0);
    ADD_FAILURE();
  } catch (const FullAudioProgressiveRecognitionError& error) {
    EXPECT_EQ(error.errorCase(), FullAudioProgressiveRecognitionError::Case::invalidState);
  }
  // Remembered so that the empty fragment can be shown to start neither stage. The detector fake
  // still offers an interval, so the skip must come from the missing samples.
  int runs = detector->bufferRuns;
  int recognitions = transcriber->fragmentRuns;
  RecognitionFragmentResult empty = fragment(0, 160000);
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_EQ(empty.nativePayload, "[]");
  EXPECT_EQ(detector->bufferRuns.load(), runs);
  EXPECT_EQ(transcriber->fragmentRuns.load(), recognitions);
}

TEST_F(EngineTest, ProgressIsClampedOrderedAndDeliveredBeforeDiarization) {
  detector->fileIntervals = {{0, 5}};
  transcriber->segments = {{0, 1, "hello"}};
  // One value in range, one above, one below, one that is not a number, and one in range again.
  // They must arrive as 0.25, 1.0, 0.0, no value and 0.5, in that order.
  transcriber->fractions = {0.25, 1.7, -0.2, std::numeric_limits<double>::quiet_NaN(), 0.5};
  // Shared with the handler and guarded by the mutex, since the handler runs in the relay task and
  // not on the test's thread.
  auto delivered = std::make_shared<std::vector<FullAudioRecognitionProgress>>();
  auto mutex = std::make_shared<std::mutex>();
  std::atomic<std::size_t> deliveredAtDiarization{0};
  // Notes how many reports had arrived when diarization began; without the wait for the relay, the
  // slow handler would still be behind at this moment.
  diarizer->onCall = [&] {
    std::lock_guard lock(*mutex);
    deliveredAtDiarization = delivered->size();
  };
  // A slow handler: each report yields to other work before it is recorded.
  FullAudioRecognitionProgressCallback handler = [delivered, mutex](FullAudioRecognitionProgress p) -> Task<void> {
    // The fake yields its five fractions without pausing, so they pile up in the stream while the
    // handler spends at least 25 ms on them.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(*mutex);
    delivered->push_back(p);
    co_return;
  };
  FullAudioTranscriptionResult result = transcribe(handler);
  // The last report says the speakers are being told apart, before they are.
  std::vector<FullAudioRecognitionProgress> expected = {
      {0.25}, {1.0}, {0.0}, {std::nullopt}, {0.5}, FullAudioRecognitionProgress::diarizing()};
  EXPECT_EQ(*delivered, expected);
  // Six reports: the five fractions and the closing one for diarization, which the engine also
  // awaits before it calls the diarizer.
  EXPECT_EQ(deliveredAtDiarization.load(), expected.size());
  ASSERT_EQ(result.blocks.size(), 1u);
  // The block shows the attributor's own label, not the "A" that the diarizer returned.
  EXPECT_EQ(result.blocks[0].speaker, "Спикер 1");
  EXPECT_TRUE(result.attribution.isAvailable());
}

TEST_F(EngineTest, DiarizationFailuresGiveAnUnattributedTranscript) {
  detector->fileIntervals = {{0, 5}};
  transcriber->segments = {{0, 1, "hello"}};
  // Both names must come back as separate resources. The space in the directory shows that the
  // URLs are percent-encoded.
  diarizer->error = std::make_exception_ptr(SondrelSpeakerDiarizerError::missingModelAssets(
      {"FBank.mlmodelc", "plda-parameters.json"}, FileURL::directory("/m/my set")));
  FullAudioTranscriptionResult missing = transcribe();
  ASSERT_EQ(missing.blocks.size(), 1u);
  EXPECT_EQ(missing.blocks[0].speaker, std::nullopt);
  EXPECT_EQ(missing.attribution,
            FullAudioAttributionOutcome::unavailable(FullAudioAttributionUnavailableReason::fromEngineError(
                FullAudioTranscriptionEngineError::resourceUnavailable(
                    Engine::engineName, Component::speakerDiarization,
                    {{"FBank.mlmodelc", "file:///m/my%20set/FBank.mlmodelc"},
                     {"plda-parameters.json", "file:///m/my%20set/plda-parameters.json"}}))));

  // An exception the engine does not recognize gives no engine error, hence the general reason
  // without a list of files.
  diarizer->error = std::make_exception_ptr(std::runtime_error("clustering failed"));
  EXPECT_EQ(transcribe().attribution,
            FullAudioAttributionOutcome::unavailable(FullAudioAttributionUnavailableReason::diarizationFailed()));
  // An embedding network whose graph the pooling rewrite cannot walk.
  diarizer->error = std::make_exception_ptr(MLModelError(
      MLModelErrorCode::invalidModel, "/m/Embedding.mlmodelc/model.onnx: statistics pooling: expected a Concat of mean "
                                      "and deviation feeding the linear layer, found BatchNormalization 'bn'"));
  EXPECT_EQ(transcribe().attribution,
            FullAudioAttributionOutcome::unavailable(FullAudioAttributionUnavailableReason::diarizationFailed()));
}

TEST_F(EngineTest, StageErrorsMapToTheEnginesError) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    // Selects the fake that throws the error, and with it the component the expected error has to
    // name.
    bool detection;
    FullAudioTranscriptionEngineError expected;
  };
  const std::string models = "file:///home/u/.local/share/Korvello/models/";
  // The rows cover the ways an error can be mapped: a missing file, a problem without a path, a
  // model that does not load, a damaged file, and a failure inside the stage. The optional third
  // value of a resource marks damage.
  const Case cases[] = {
      {"missing Silero", std::make_exception_ptr(ModelResourceProblem::missingResource("silero-vad-6.2.0", "/m/silero.onnx")),
       true,
       FullAudioTranscriptionEngineError::resourceUnavailable(Engine::engineName, Component::voiceActivityDetection,
                                                              {{"silero.onnx", "file:///m/silero.onnx"}})},
      {"unknown Silero resource", std::make_exception_ptr(ModelResourceProblem::unknownResource("silero-vad-6.2.0")), true,
       FullAudioTranscriptionEngineError::resourceUnavailable(Engine::engineName, Component::voiceActivityDetection,
                                                              {{"models", models}})},
      {"Silero does not load",
       std::make_exception_ptr(SileroBatchSpeechDetectorError::modelInitializationFailed(FileURL::file("/m/v.onnx"))),
       true,
       FullAudioTranscriptionEngineError::resourceUnavailable(Engine::engineName, Component::voiceActivityDetection,
                                                              {{"v.onnx", "file:///m/v.onnx", true}})},
      {"detection failed", std::make_exception_ptr(SileroBatchSpeechDetectorError::inferenceFailed()), true,
       FullAudioTranscriptionEngineError::processingFailed(Engine::engineName, Component::voiceActivityDetection)},
      {"whisper model does not load",
       std::make_exception_ptr(NativeWhisperBatchInferenceError::modelInitializationFailed(FileURL::file("/m/w.bin"))),
       false,
       FullAudioTranscriptionEngineError::resourceUnavailable(Engine::engineName, Component::speechRecognition,
                                                              {{"w.bin", "file:///m/w.bin", true}})},
      {"whisper model hash", std::make_exception_ptr(ModelResourceProblem::hashMismatch("whispercpp-x", "/m/w.bin")),
       false,
       FullAudioTranscriptionEngineError::resourceUnavailable(Engine::engineName, Component::speechRecognition,
                                                              {{"w.bin", "file:///m/w.bin", true}})},
      {"a damaged file inside a model's folder",
       std::make_exception_ptr(ModelResourceProblem::sizeMismatch(
           "son-drel", "/home/u/.local/share/Korvello/models/speaker-diarization/Segmentation.mlmodelc/model.onnx", 9, 8)),
       false,
       FullAudioTranscriptionEngineError::resourceUnavailable(
           Engine::engineName, Component::speechRecognition,
           {{"speaker-diarization", models + "speaker-diarization/Segmentation.mlmodelc/model.onnx", true}})},
      {"inference cancelled by the token", std::make_exception_ptr(NativeWhisperBatchInferenceError::inferenceCancelled()),
       false, FullAudioTranscriptionEngineError::processingFailed(Engine::engineName, Component::speechRecognition)},
  };
  for (const Case& c : cases) {
    // Speech must be found, or the engine would return the empty result before the recognizer
    // could fail.
    detector->fileIntervals = {{0, 5}};
    // Both fakes are set in each round, so an error from the previous row cannot answer for this
    // one.
    detector->fileError = c.detection ? c.error : nullptr;
    transcriber->error = c.detection ? nullptr : c.error;
    try {
      transcribe();
      ADD_FAILURE() << c.name;
    } catch (const FullAudioTranscriptionEngineError& error) {
      EXPECT_EQ(error, c.expected) << c.name;
    }
  }
  // A cancellation is passed on as a cancellation, never mapped.
  detector->fileError = std::make_exception_ptr(CancellationError());
  EXPECT_THROW(transcribe(), CancellationError);
}

// Memory that runs short in a stage, whole file or fragment, is told as
// such with the model's name, never as a damaged file or a failed stage.
TEST_F(EngineTest, MemoryThatRunsShortIsToldAsSuchAndNotAsADamagedModel) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool detection;
  };
  // The extra true given to modelInitializationFailed marks a load that ran short of memory. The
  // same error without it counts as a damaged model, as the end of this test shows.
  const Case cases[] = {
      {"the model's file cannot be mapped",
       std::make_exception_ptr(NativeWhisperBatchInferenceError::modelInitializationFailed(FileURL::file("/m/w.bin"), true)),
       false},
      {"recognition without memory",
       std::make_exception_ptr(NativeWhisperBatchInferenceError::inferenceFailed(kWhisperFullOutOfMemoryStatus)), false},
      {"an allocation in recognition", std::make_exception_ptr(std::bad_alloc()), false},
      {"an allocation in detection", std::make_exception_ptr(std::bad_alloc()), true},
      {"Silero without memory to load",
       std::make_exception_ptr(SileroBatchSpeechDetectorError::modelInitializationFailed(FileURL::file("/m/v.onnx"), true)),
       true},
  };
  for (const Case& c : cases) {
    // Each row runs twice, since transcribe and recognizeFragment have separate code for sorting
    // out failures.
    for (bool whole : {true, false}) {
      detector->fileIntervals = {{0, 5}};
      detector->bufferIntervals = {{0, 1}};
      detector->fileError = c.detection ? c.error : nullptr;
      detector->bufferError = c.detection ? c.error : nullptr;
      transcriber->error = c.detection ? nullptr : c.error;
      try {
        if (whole) {
          transcribe();
        } else {
          fragment(16000, 0);
        }
        ADD_FAILURE() << c.name;
      } catch (const TranscriptionOutOfMemoryError& error) {
        // The key belongs to the engine's recognition model even in the rows where detection
        // failed.
        EXPECT_EQ(error.modelNameKey(), "whisperQ5Name") << c.name;
        EXPECT_EQ(error.component(), c.detection ? Component::voiceActivityDetection : Component::speechRecognition)
            << c.name;
      } catch (const std::exception& other) {
        // Reached when the shortage was reported as some other error; the message tells which path
        // and row went wrong.
        ADD_FAILURE() << c.name << (whole ? " (whole file): " : " (fragment): ") << other.what();
      }
    }
  }
  // A model that does not load for any other reason is still damaged.
  transcriber->error =
      std::make_exception_ptr(NativeWhisperBatchInferenceError::modelInitializationFailed(FileURL::file("/m/w.bin")));
  // The last row of the table failed in detection, so that error has to be cleared for the
  // recognizer's to be reached.
  detector->fileError = nullptr;
  EXPECT_THROW(transcribe(), FullAudioTranscriptionEngineError);
}

TEST_F(EngineTest, RestoreFinishAndCancelTable) {
  detector->bufferIntervals = {{0, 1}};
  // Lies inside 0 to 1 s, so the fragments starting at frame 0 pass the range check in this test.
  transcriber->segments = {{0.5, 0.9, "first"}};
  // Builds a consistent result one second long with half a second of text: a start of 32000 gives
  // the range 2 to 3 s and a segment from 2.0 to 2.5 s.
  auto whisperResult = [](std::int64_t start, const std::string& text) {
    double s = static_cast<double>(start) / 16000;
    return RecognitionFragmentResult{{0, start, start + 16000}, {{text, s, s + 0.5, std::nullopt}},
                                     encodeWhisperCppSondrelNativePayload({{s, s + 0.5, text}}),
                                     FullAudioTranscriptionEngineID::whisperCppSondrel, 1};
  };
  const RecordLanguage en = RecordLanguage::locale(AppLanguage::en);
  const RecordLanguage ru = RecordLanguage::locale(AppLanguage::ru);

  // Empty restore: no segments, the language set, other languages refused.
  restore({}, en);
  EXPECT_EQ(engine->progressiveSegmentCountForTesting(), 0u);
  EXPECT_EQ(engine->progressiveLanguageForTesting(), en);
  // The restored session is in English, so a Russian fragment is refused although the session
  // holds no segments.
  EXPECT_THROW(fragment(16000, 0, ru), FullAudioProgressiveRecognitionError);
  EXPECT_NO_THROW(fragment(16000, 0, en));

  // Out of order results with a legacy prefix: sorted by start frame.
  restore({whisperResult(32000, "third"), whisperResult(16000, "second")}, en,
          encodeWhisperCppSondrelNativePayload({{0, 0.5, "first"}}));
  // One segment from the legacy state and one from each of the two results.
  EXPECT_EQ(engine->progressiveSegmentCountForTesting(), 3u);

  // A Lomarind-Tessivane result is refused and the state stays.
  RecognitionFragmentResult foreign = whisperResult(48000, "x");
  // Only the engine ID is changed; the payload keeps its form, so the refusal is due to the ID.
  foreign.engineID = FullAudioTranscriptionEngineID::lomarindTessivane;
  // The refused restores ask for Russian, so a partly applied restore would show in the language
  // checked below.
  EXPECT_THROW(restore({foreign}, ru), FullAudioProgressiveRecognitionError);
  // A payload outside its range is refused too.
  RecognitionFragmentResult outside = whisperResult(48000, "x");
  // The range is frames 48000 to 64000, that is 3 to 4 s, while the payload says 0 to 0.5 s.
  outside.nativePayload = encodeWhisperCppSondrelNativePayload({{0.0, 0.5, "x"}});
  EXPECT_THROW(restore({outside}, ru), FullAudioProgressiveRecognitionError);
  EXPECT_EQ(engine->progressiveSegmentCountForTesting(), 3u);
  EXPECT_EQ(engine->progressiveLanguageForTesting(), en);

  FullAudioTranscriptionResult finished = finish();
  // Stops the test on a wrong count, since the lines below index into the blocks.
  ASSERT_EQ(finished.blocks.size(), 3u);
  // The legacy text comes first and the result with the highest start frame last, although that
  // result was passed in first.
  EXPECT_EQ(finished.blocks[0].text, "first");
  EXPECT_EQ(finished.blocks[2].text, "third");
  EXPECT_EQ(engine->progressiveSegmentCountForTesting(), 0u);
  EXPECT_EQ(detector->releases.load(), 1);
  EXPECT_EQ(transcriber->resets.load(), 1);
  // The finish has cleared the language along with the segments, so Russian is accepted again.
  EXPECT_NO_THROW(fragment(16000, 0, ru));

  restore({whisperResult(0, "a")}, ru);
  cancel();
  EXPECT_TRUE(transcriber->token->isCancelled());
  EXPECT_EQ(engine->progressiveSegmentCountForTesting(), 0u);
  EXPECT_EQ(engine->progressiveLanguageForTesting(), std::nullopt);
  // The finish made the first reset and this cancel the second.
  EXPECT_EQ(transcriber->resets.load(), 2);
  // Done by hand because the fake does not clear its token when it is reset.
  transcriber->token->reset();
  EXPECT_NO_THROW(fragment(16000, 0, en));
}

TEST_F(EngineTest, CancelReachesAFragmentThatWaitsForTheTranscriber) {
  detector->bufferIntervals = {{0, 1}};
  transcriber->fragmentWaitsForToken = true;
  std::atomic<bool> failed{false};
  Event ended;
  RecognitionAudioFragment f{std::vector<float>(16000, 0.1f), 0, 0, 16000};
  // The flag and the events are captured by reference, so the test must wait for the task's end
  // before they go out of scope; the fragment is copied.
  spawnDetached(TaskPriority::medium, [&, f]() -> Task<void> {
    try {
      co_await engine->recognizeFragment(f, RecordLanguage::detect());
    } catch (const FullAudioTranscriptionEngineError& error) {
      failed = error.component() == Component::speechRecognition;
    }
    // Set after the flag has been written, so the test reads the final value once its wait
    // succeeds.
    ended.set();
  });
  // Without this wait the cancel could run before recognition has started, and the test would not
  // show that it reaches a running one.
  ASSERT_TRUE(transcriber->fragmentStarted.wait());
  // The engine is suspended on the transcriber: the cancel still runs and
  // sets the token at once.
  cancel();
  ASSERT_TRUE(ended.wait());
  // The token was cancelled but not the task, so the fragment ends with a speech recognition error
  // rather than a CancellationError.
  EXPECT_TRUE(failed.load());
  EXPECT_GE(transcriber->resets.load(), 1);
}

}  // namespace
}  // namespace korvello
