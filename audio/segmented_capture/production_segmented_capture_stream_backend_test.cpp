/*
 * Exercises the backend against a fake screen capture on a test main loop. The fixture starts a
 * stream with both sources and records what its handlers receive as short strings, which the tests
 * compare. Fake switches make calls fail, recordings fail or recordings stay silent, and the
 * fake's call list shows the order of platform calls. Coroutines run either to completion through
 * the loop or up to a wait where they are cancelled.
 */
#include "audio/segmented_capture/production_segmented_capture_stream_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/main_loop_run.h"
#include "platform/screencapture/testing/fake_screen_capture.h"

namespace korvello {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Stage = SegmentedCaptureAudioEngineStage;
using Backend = ProductionSegmentedCaptureStreamBackend;

// Builds interleaved stereo: one plane holding two floats per frame, so 480 frames need 960
// values. Zero frames give an empty plane, which the converter rejects.
AudioSampleBuffer sample(std::int64_t frames) {
  AudioSampleBuffer buffer;
  buffer.presentationTimeStamp = MediaTime::make(0, 48000);
  buffer.numSamples = frames;
  AudioFormatDescription format;
  format.streamDescription = AudioStreamBasicDescription{kAudioFormatLinearPCM, 48000, kAudioFormatFlagIsFloat, 2, 32};
  buffer.formatDescription = format;
  buffer.planes = {std::vector<float>(static_cast<std::size_t>(frames) * 2, 0.25f)};
  buffer.channelsPerPlane = {2};
  return buffer;
}

class StreamBackendTest : public ::testing::Test {
public:
  template <class F>
  auto run(F fn) {
    return korvello::testing::runOnTestMainLoop(loop, std::move(fn));
  }
  // Returns the text of the thrown exception, or an empty string when nothing was thrown, so
  // comparing with "" asserts success.
  template <class F>
  std::string failureOf(F fn) {
    try {
      run(std::move(fn));
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  void start(std::optional<std::string> url = std::nullopt) {
    const std::set<AudioInputSource> both{AudioInputSource::microphone, AudioInputSource::systemAudio};
    const std::optional<std::string> microphone = "mic";
    // Locked because samples may be handed over on a thread other than the test's. An entry reads
    // like "microphone 480": the source, then the frame count.
    SegmentedCaptureStreamBackend::AudioHandler onAudio = [this](AudioInputSource source, CapturedAudioBuffer buffer) {
      std::lock_guard lock(mutex);
      delivered.push_back(std::string(rawValue(source)) + " " + std::to_string(buffer.buffer->frameLength()));
    };
    SegmentedCaptureStreamBackend::FailureHandler onFailure = [this](std::exception_ptr error) {
      std::lock_guard lock(mutex);
      // An engine error also gets its stage and source, as in "... at sampleConversion of
      // systemAudio". A plain stream error keeps just its description, which tells the two failure
      // routes apart.
      std::string text = segmentedCaptureSegmentErrorDescription(error);
      try {
        std::rethrow_exception(error);
      } catch (const SegmentedCaptureAudioEngineError& engine) {
        text += std::string(" at ") + std::string(rawValue(engine.stage())) +
                (engine.source() ? " of " + std::string(rawValue(*engine.source())) : "");
      } catch (...) {
      }
      failures.push_back(text);
    };
    run([&]() -> Task<void> { co_await backend->startCapture(both, both, microphone, url, onAudio, onFailure); });
  }
  // Runs `fn` on the main actor until it waits, cancels its task and
  // returns what it threw.
  template <class F>
  std::exception_ptr cancelledWhileWaiting(F fn) {
    struct Outcome {
      std::atomic<bool> done{false};
      std::exception_ptr error;
    };
    // Shared with the spawned task, so the outcome stays valid even if the task outlives this
    // function after a failed expectation.
    auto outcome = std::make_shared<Outcome>();
    auto handle = spawn(TaskPriority::userInitiated, MainActor::executor(),
                        [fn = std::move(fn), outcome]() mutable -> Task<void> {
                          try {
                            co_await fn();
                          } catch (...) {
                            outcome->error = std::current_exception();
                          }
                          outcome->done = true;
                        });
    // Drives the task to its suspension point. Cancelling earlier would test the check at the
    // start of the wait instead of a queued waiter.
    loop.runUntilIdle();
    EXPECT_FALSE(outcome->done.load()) << "it did not wait";
    handle.cancel();
    // The cancellation alone has to finish the task, as nothing else answers the wait.
    EXPECT_TRUE(loop.runUntil([&] { return outcome->done.load(); }));
    return outcome->error;
  }
  std::vector<std::string> failuresSeen() {
    // Failures travel as main actor tasks, so the loop is drained before the list is read.
    loop.runUntilIdle();
    std::lock_guard lock(mutex);
    return failures;
  }

  // Declared first and so destroyed last, after the backend and the fake that use it.
  TestMainLoop loop;
  std::shared_ptr<testing::FakeScreenCapture> capture = std::make_shared<testing::FakeScreenCapture>();
  std::shared_ptr<Backend> backend = std::make_shared<Backend>(capture);
  std::mutex mutex;
  std::vector<std::string> delivered;  // guarded by mutex
  std::vector<std::string> failures;   // guarded by mutex
};

// Checks the generation rule by failing streams by index: 0 is the stopped first stream, 1 its
// replacement.
TEST_F(StreamBackendTest, AFailureOfAReplacedStreamIsDropped) {
  start();
  run([&]() -> Task<void> { co_await backend->stopCapture(); });
  start();
  capture->stop(0, std::make_exception_ptr(CaptureStreamError(CaptureStreamError::connectionLost, "old")));
  // Stream 0 carries the earlier generation, so its failure is dropped although a newer stream is
  // running.
  EXPECT_TRUE(failuresSeen().empty());
  capture->stop(1, std::make_exception_ptr(CaptureStreamError(CaptureStreamError::connectionLost, "new")));
  EXPECT_THAT(failuresSeen(), ElementsAre("CaptureStreamError code -3821"));
  // After the stop, the current stream's failure is dropped too.
  run([&]() -> Task<void> { co_await backend->stopCapture(); });
  capture->stop(1, std::make_exception_ptr(CaptureStreamError(CaptureStreamError::connectionLost, "late")));
  // The count stays at the one failure seen before the stop, because stopping cleared the
  // generation.
  EXPECT_EQ(failuresSeen().size(), 1u);
}

TEST_F(StreamBackendTest, SamplesAreConvertedAndABadOneIsReportedWithItsSource) {
  start();
  capture->deliver(CaptureStreamOutputType::microphone, sample(480));
  capture->deliver(CaptureStreamOutputType::audio, sample(0));  // no frames: not convertible
  capture->deliver(CaptureStreamOutputType::screen, sample(480));  // never an output
  capture->deliver(CaptureStreamOutputType::audio, sample(960));
  // Exactly one report: the empty system audio buffer. The screen sample is neither reported nor
  // delivered.
  EXPECT_THAT(failuresSeen(), ElementsAre("PCM frame count is invalid at sampleConversion of systemAudio"));
  std::lock_guard lock(mutex);
  // The 960 frames sent after the bad buffer still arrive, so a conversion error does not end
  // delivery.
  EXPECT_THAT(delivered, ElementsAre("microphone 480", "systemAudio 960"));
}

TEST_F(StreamBackendTest, AFailedStopIsKeptAndAStopOfAStoppedStreamIsNone) {
  // The platform's "not running" answer is a success.
  start();
  // Stays set for the rest of the test; the two stops below differ in the error code alone.
  capture->failOn = {"stopCapture"};
  capture->failure = std::make_exception_ptr(
      CaptureStreamError(CaptureStreamError::attemptToStopStreamState, "not running"));
  EXPECT_FALSE(run([&]() -> Task<std::optional<SegmentedCaptureAudioEngineError>> {
                 co_return co_await backend->stopCapture();
               }).has_value());

  // Possible because the "not running" answer was not kept as a failed stop.
  start();
  capture->failure = std::make_exception_ptr(CaptureStreamError(CaptureStreamError::failedToStopAudioCapture, "stuck"));
  auto stopped = run([&]() -> Task<std::optional<SegmentedCaptureAudioEngineError>> {
    co_return co_await backend->stopCapture();
  });
  // The source is empty even though this code names system audio elsewhere: a stop error is
  // wrapped without looking up a source.
  const SegmentedCaptureAudioEngineError expected(Stage::streamStopped, std::nullopt, "CaptureStreamError code -3819");
  EXPECT_EQ(stopped, expected);
  // No stream is left by now, so the second stop returns the kept error without another platform
  // stop.
  EXPECT_EQ(run([&]() -> Task<std::optional<SegmentedCaptureAudioEngineError>> {
              co_return co_await backend->stopCapture();
            }),
            expected);
  // The kept error is thrown before any argument is looked at, so empty sources and handlers are
  // enough here.
  EXPECT_EQ(failureOf([&]() -> Task<void> {
              const std::set<AudioInputSource> none;
              const std::optional<std::string> absent;
              SegmentedCaptureStreamBackend::AudioHandler onAudio;
              SegmentedCaptureStreamBackend::FailureHandler onFailure;
              co_await backend->startCapture(none, none, absent, absent, onAudio, onFailure);
            }),
            expected.description());
}

TEST_F(StreamBackendTest, RecordingOutputsAttachOneAtATimeAndGateConfigurationUpdates) {
  EXPECT_THAT(failureOf([&]() -> Task<void> { co_await backend->startRecording("/tmp/x.mp4"); }),
              HasSubstr("stage recordingOutputStart: Capture stream is not started"));
  start("/live/segment-0.mp4");
  // The attached output blocks the update before the stream is asked, so the error carries the
  // backend's own text.
  EXPECT_THAT(failureOf([&]() -> Task<void> {
                const std::set<AudioInputSource> system{AudioInputSource::systemAudio};
                const std::optional<std::string> absent;
                co_await backend->updateConfiguration(system, absent);
              }),
              HasSubstr("stage streamUpdate: Recording output must finish before configuration update"));
  EXPECT_THAT(failureOf([&]() -> Task<void> { co_await backend->startRecording("/live/other.mp4"); }),
              HasSubstr("A recording output is already attached"));
  auto written = run([&]() -> Task<std::optional<SegmentedCaptureRecordedSegment>> {
    co_return co_await backend->finishRecording();
  });
  EXPECT_EQ(written, (SegmentedCaptureRecordedSegment{1.5, 4096}));
  // The first finish detached the output, so a second one has nothing to finish and returns no
  // segment.
  EXPECT_FALSE(run([&]() -> Task<std::optional<SegmentedCaptureRecordedSegment>> {
                 co_return co_await backend->finishRecording();
               }).has_value());

  // A platform refusal names the source by its code.
  capture->failOn = {"updateConfiguration audio microphone=usb"};
  capture->failure = std::make_exception_ptr(
      CaptureStreamError(CaptureStreamError::failedToStartMicrophoneCapture, "no such source"));
  // The platform's microphone code becomes "source microphone" in the text, although both sources
  // were requested.
  EXPECT_EQ(failureOf([&]() -> Task<void> {
              const std::set<AudioInputSource> both{AudioInputSource::microphone, AudioInputSource::systemAudio};
              const std::optional<std::string> usb = "usb";
              co_await backend->updateConfiguration(both, usb);
            }),
            "Audio engine screenCaptureKit, stage streamUpdate, source microphone: CaptureStreamError code -3820");

  // A segment that fails to start: the next start attaches a new output.
  capture->failRecording = true;
  EXPECT_THAT(failureOf([&]() -> Task<void> { co_await backend->startRecording("/live/segment-1.mp4"); }),
              HasSubstr("stage recordingOutputStart: CaptureStreamError code -3823"));
  // The failed start left the output attached. Finishing throws the same error, as the failure
  // settled both events, but it also detaches the output so that segment-2 can start.
  EXPECT_THAT(failureOf([&]() -> Task<void> { co_await backend->finishRecording(); }),
              HasSubstr("stage recordingOutputFinish: CaptureStreamError code -3823"));
  capture->failRecording = false;
  run([&]() -> Task<void> { co_await backend->startRecording("/live/segment-2.mp4"); });
}

// Walks one stream through cancelled waits in start, finish, a second start and stop, with a fake
// that reports neither start nor finish.
TEST_F(StreamBackendTest, ACancelledWaitForARecordingOutputThatNeverAnswersEndsAtOnce) {
  capture->silentRecording = true;
  const std::set<AudioInputSource> both{AudioInputSource::microphone, AudioInputSource::systemAudio};
  const std::optional<std::string> microphone = "mic";
  auto describe = [](const std::exception_ptr& error) -> std::string {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
      return thrown.what();
    }
    return "";
  };

  // The first segment never starts.
  std::exception_ptr error = cancelledWhileWaiting([&]() -> Task<void> {
    co_await backend->startCapture(both, both, microphone, std::string("/live/segment-0.mp4"), {}, {});
  });
  EXPECT_THAT(describe(error), HasSubstr("stage recordingOutputStart: CancellationError"));
  // It never finishes either; the output is detached all the same, so the
  // stream takes a new configuration.
  error = cancelledWhileWaiting([&]() -> Task<void> { co_await backend->finishRecording(); });
  EXPECT_THAT(describe(error), HasSubstr("stage recordingOutputFinish: CancellationError"));
  run([&]() -> Task<void> { co_await backend->updateConfiguration(both, microphone); });

  error = cancelledWhileWaiting([&]() -> Task<void> { co_await backend->startRecording("/live/segment-1.mp4"); });
  EXPECT_THAT(describe(error), HasSubstr("stage recordingOutputStart: CancellationError"));
  // A cancelled stop gives up on the segment and still stops the stream.
  EXPECT_FALSE(cancelledWhileWaiting([&]() -> Task<void> { co_await backend->stopCapture(); }));
  // The stream is stopped after the segment wait was abandoned, and the null result above shows
  // that the cancellation did not escape from the stop.
  EXPECT_EQ(capture->calls().back(), "stopCapture");
  // After the stop no stream or output is left, so finishing is a no-op and not an error.
  EXPECT_EQ(failureOf([&]() -> Task<void> { co_await backend->finishRecording(); }), "");
}

TEST_F(StreamBackendTest, ReleasedWhileCapturingItFinishesTheSegmentAndStopsTheStream) {
  start("/live/segment-0.mp4");
  // Created after the start, so it catches the messages logged from the release onwards.
  testing::CapturingLogSink logs;
  // The fixture holds the last reference once the start has completed, so this runs the destructor
  // at once.
  backend.reset();
  const auto calls = capture->calls();
  ASSERT_GE(calls.size(), 2u);
  // The order matters: the segment is detached while the stream still exists, and the stop comes
  // last.
  EXPECT_EQ(calls[calls.size() - 2], "removeRecordingOutput");
  EXPECT_EQ(calls.back(), "stopCapture");
  EXPECT_TRUE(logs.contains("released while capturing", LogLevel::error));
}

}  // namespace
}  // namespace korvello
