/*
 * Drives a segmented capture runtime through start, input changes, failures and shutdown, using a
 * scripted stream, fake devices and real files in a scratch folder. The fixture builds the runtime
 * from replaceable parts and runs its coroutines on a main loop that the test pumps itself.
 * Results are checked against the calls the backend saw, the entries in a shared log and the
 * manifest read back from disk. Tests that loop over cases install a new record ID and backend
 * before building the runtime, then release it and drain the loop so that no work leaks into the
 * next case.
 */
#include "audio/segmented_capture/segmented_capture_audio_engine_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <thread>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "audio/runtime/testing/fake_audio_recording_sink.h"
#include "audio/runtime/testing/fake_recording_parts.h"
#include "audio/segmented_capture/testing/decoding_audio_normalizer.h"
#include "audio/segmented_capture/testing/logging_segment_transactions.h"
#include "audio/segmented_capture/testing/scripted_stream_backend.h"
#include "audio/segmented_capture/testing/segment_fixtures.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/executor.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/file_error.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/main_loop_run.h"

namespace korvello {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using Mode = RecordingInputMode;
using Stage = SegmentedCaptureAudioEngineStage;
using Status = SegmentedCaptureManifestStatus;
using Runtime = SegmentedCaptureAudioEngineRuntime;

// The tests tell devices apart by the uid, the second field, which is also what shows up as
// "mic=usb" in the backend's calls.
const MicrophoneDevice kBuiltIn{1, "built-in", "Built-in Microphone"};
const MicrophoneDevice kUsb{2, "usb", "USB Microphone"};
const MicrophoneDevice kHeadset{3, "headset", "Headset"};

// Names the microphone to use, or asks for none with nullopt. Naming one raises the microphone
// generation even when it is the device already in use.
AudioRecordingInputConfiguration replace(Mode mode, std::optional<MicrophoneDevice> device) {
  return {mode, AudioRecordingInputConfiguration::Replace{std::move(device)}};
}
// Leaves the selected microphone alone, so that a pause with Mode::none can be followed by a
// resume on the same device.
AudioRecordingInputConfiguration keep(Mode mode) { return {mode, AudioRecordingInputConfiguration::KeepCurrent{}}; }

// The source matters to the runtime: a start error of the microphone moves on to the next
// candidate, while one of system audio or with nullopt ends the start.
SegmentedCaptureAudioEngineError engineError(Stage stage, std::optional<AudioInputSource> source,
                                             std::string diagnostic) {
  return SegmentedCaptureAudioEngineError(stage, source, std::move(diagnostic));
}

// A loss monitor whose device the test takes away.
class FakeLossMonitor final : public SelectedMicrophoneDeviceLossMonitoring {
public:
  // The device ID is ignored, so loseDevice() reports a loss for whichever microphone was
  // monitored last. A second start simply replaces the handler.
  void start(std::uint32_t, std::function<void()> onDeviceLost) override {
    std::lock_guard lock(mutex_);
    onDeviceLost_ = std::move(onDeviceLost);
  }
  // Clearing the handler turns a later loseDevice() into a no-op.
  void stop() override {
    std::lock_guard lock(mutex_);
    onDeviceLost_ = nullptr;
  }
  // The handler is copied under the lock but called after it is released. A handler that calls
  // start() or stop() on this monitor would otherwise lock the same non-recursive mutex twice.
  void loseDevice() {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      handler = onDeviceLost_;
    }
    if (handler) handler();
  }

private:
  std::mutex mutex_;
  std::function<void()> onDeviceLost_;  // guarded by mutex_
};

// Gives the sink the text it logs for an event, which the tests then match as "event recovered
// microphone" or "event fallback built-in". Changing a word here breaks those expectations.
std::string describe(const AudioRecordingEvent& event) {
  if (const auto* changed = std::get_if<AudioRecordingEvent::SourceChanged>(&event.value)) {
    if (auto* r = std::get_if<AudioRecordingSourceIssue::Recovered>(&changed->issue.value)) {
      return "recovered " + std::string(rawValue(r->source));
    }
    if (auto* u = std::get_if<AudioRecordingSourceIssue::Unavailable>(&changed->issue.value)) {
      return "unavailable " + std::string(rawValue(u->source));
    }
    // A fallback is described by the uid of the new device, not by a source. Since std::get throws
    // on another alternative, a new kind of issue needs its own branch above.
    return "fallback " + std::get<AudioRecordingSourceIssue::MicrophoneFallback>(changed->issue.value).device.uid;
  }
  if (const auto* fatal = std::get_if<AudioRecordingEvent::Fatal>(&event.value)) return "fatal " + fatal->failure.message();
  // Whatever is neither a source change nor fatal ends up here, so a new event kind would be
  // logged under this name until it gets a branch.
  return "systemAudioRecovery";
}

class SegmentedCaptureRuntimeTest : public ::testing::Test {
public:
  // The template segment is made once for the whole suite, and each backend is only given its
  // path. The folder must therefore outlive every test of the suite.
  static void SetUpTestSuite() {
    templateDirectory_ = new PrivateScratchDirectory(PrivateScratchDirectory::create("segmented-runtime-template"));
    segmentTemplate_ = joinPath(templateDirectory_->path(), "template.mp4");
    segment_fixtures::makeSegment(segmentTemplate_, {{1.0, 0.0, 0.5}});
  }
  static void TearDownTestSuite() {
    // The folder is held by a raw static pointer, so it has to be deleted here explicitly; static
    // destruction would not do it.
    delete templateDirectory_;
    templateDirectory_ = nullptr;
  }

  // With kUsb selected, this setup makes the candidates of a start usb, then built-in as the
  // system default, then headset.
  SegmentedCaptureRuntimeTest() {
    devices->devices_ = {kBuiltIn, kUsb, kHeadset};
    devices->systemDefault_ = kBuiltIn;
    backend->segmentTemplate = segmentTemplate_;
  }

  void TearDown() override;

  // Builds a runtime from the fixture's current members. The record ID and the backend are copied
  // at this moment, so a test must replace them before calling. `permission` and `unresolvable`
  // are read through `this` on each request, so changing them also affects a runtime that is
  // already recording.
  std::shared_ptr<Runtime> make(std::shared_ptr<DurableFileSystem> fileSystem = nullptr,
                                std::function<void(AudioEngineRuntimeContext&)> hooks = {}) {
    Runtime::Parts parts;
    parts.context.recordID = recordID;
    parts.context.recordingAttemptID = attemptID;
    parts.context.audioURL = FileURL::file(audioURL());
    parts.context.segmentedCaptureSegmentsRoot = FileURL::directory(segmentsRoot());
    parts.context.recordingStagingRoot = FileURL::directory(liveRoot());
    parts.microphoneDevices = devices;
    parts.backend = backend;
    // Throwing stands for a microphone without a capture device. Otherwise the uid doubles as the
    // capture device ID, which keeps the backend's call strings readable.
    parts.microphoneDeviceIDResolver = [this](const MicrophoneDevice& device) {
      if (unresolvable.contains(device.uid)) throw std::runtime_error("no capture device for " + device.uid);
      return device.uid;
    };
    parts.microphonePermissionRequester = [this]() -> Task<bool> { co_return permission; };
    parts.microphoneDeviceLossMonitor = lossMonitor;
    // Losses are handled after loseDevice() has returned, so this counter is what tests wait on
    // before they look at the outcome.
    parts.onMicrophoneLossProcessed = [this] { ++lossesProcessed; };
    parts.normalizer = std::make_shared<testing::DecodingAudioNormalizer>();
    // Runs after the paths and IDs are set, so a hook can override them, and before the parts are
    // moved into the runtime.
    if (hooks) hooks(parts.context);
    // A store is passed in only when a test brings its own file system. Its live root must equal
    // the staging root above, or liveFile() would look in the wrong folder.
    if (fileSystem) {
      SegmentedCaptureSegmentStore::Options options;
      options.liveOutputRoot = FileURL::directory(liveRoot());
      options.fileSystem = std::move(fileSystem);
      parts.segmentStore =
          std::make_shared<SegmentedCaptureSegmentStore>(FileURL::directory(segmentsRoot()), std::move(options));
    }
    runtime = Runtime::make(std::move(parts));
    return runtime;
  }


  // Pumps the test's loop until the coroutine has finished, then hands back its value or rethrows
  // its exception. Because it blocks, the coroutines below can safely capture arguments and locals
  // by reference.
  template <class F>
  auto run(F fn) {
    return korvello::testing::runOnTestMainLoop(loop, std::move(fn));
  }

  // Returns null when the coroutine succeeds, so callers check the pointer before rethrowing it. A
  // value the coroutine returns is dropped.
  template <class F>
  std::exception_ptr failureOf(F fn) {
    try {
      run(std::move(fn));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  AudioRecordingInputState start(AudioRecordingInputConfiguration configuration) {
    return run([&]() -> Task<AudioRecordingInputState> { co_return co_await runtime->start(configuration, sink); });
  }
  std::exception_ptr startFailure(AudioRecordingInputConfiguration configuration) {
    return failureOf([&]() -> Task<void> { co_await runtime->start(configuration, sink); });
  }
  AudioRecordingInputState apply(AudioRecordingInputConfiguration configuration) {
    return run([&]() -> Task<AudioRecordingInputState> { co_return co_await runtime->apply(configuration); });
  }
  std::exception_ptr applyFailure(AudioRecordingInputConfiguration configuration) {
    return failureOf([&]() -> Task<void> { co_await runtime->apply(configuration); });
  }
  // Lets an exception escape and fail the test; tests that expect a failure call the runtime
  // through failureOf() instead.
  AudioRecordingResult finish() {
    return run([&]() -> Task<AudioRecordingResult> { co_return co_await runtime->finish(); });
  }

  void record(std::string entry) { log->add(std::move(entry)); }
  std::vector<std::string> logged(const std::string& prefix) { return log->matching(prefix); }
  // Events reach the log through the loop, so it has to be pumped until enough entries are there.
  // Draining it afterwards gives surplus entries time to arrive, so that a later check for exactly
  // one event means something.
  void waitForLogged(const std::string& prefix, std::size_t count) {
    EXPECT_TRUE(loop.runUntil([&] { return logged(prefix).size() >= count; })) << prefix << " x" << count;
    loop.runUntilIdle();
  }

  std::string segmentsRoot() const { return joinPath(scratch.path(), "segments"); }
  std::string liveRoot() const { return joinPath(scratch.path(), "live"); }
  std::string audioURL() const { return joinPath(scratch.path(), "audio.m4a"); }
  // Built from the current record ID: once a test assigns a new one, this refers to the new
  // recording.
  std::string liveFile(std::int64_t ordinal) const {
    return joinPath(liveRoot(), SegmentedCaptureSegmentStore::liveSegmentFileName(recordID, attemptID, ordinal));
  }
  // Reads the file again on each call, so two calls can show different states. The folder name is
  // the lowercase record ID. A manifest that cannot be decoded fails the test and yields an empty
  // one, so that the caller can go on.
  SegmentedCaptureSegmentManifest manifest() const {
    auto decoded = decodeSegmentManifest(
        readFileContents(joinPath(joinPath(segmentsRoot(), recordID.lowercaseString()), "manifest.json")));
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(SegmentedCaptureSegmentManifest{});
  }
  std::vector<std::string> committedNames() const {
    std::vector<std::string> names;
    for (const auto& segment : manifest().segments) names.push_back(segment.relativeFileName);
    return names;
  }
  // Uses lstat, so a symbolic link counts as present even if its target is gone. Any error, not
  // just a missing file, counts as absent.
  static bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
  }
  // Makes `startCapture` fail for a microphone ("-" for none) with a
  // `streamStart` error of `source`.
  void failStartFor(std::map<std::string, std::optional<AudioInputSource>> failures) {
    // The map is captured by value because the backend keeps this function after failStartFor()
    // has returned. It is installed on the current backend only, so a test that swaps the backend
    // must do so first.
    backend->failWhen = [failures](const std::string& call) {
      if (!call.starts_with("startCapture")) return;
      for (const auto& [microphone, source] : failures) {
        // The spaces on both sides make the whole field match: " mic=usb " is found in
        // "startCapture config=microphone,systemAudio mic=usb url=...", while a longer uid that
        // merely begins with "usb" is not.
        if (call.find(" mic=" + microphone + " ") != std::string::npos) {
          throw engineError(Stage::streamStart, source, "SCStreamErrorDomain code -3820");
        }
      }
    };
  }

  // Static because the suite's setup runs before any fixture object exists.
  static inline PrivateScratchDirectory* templateDirectory_ = nullptr;
  static inline std::string segmentTemplate_;

  // Declared first and so destroyed last: the runtime, the sink and the backend are gone before
  // the loop their work runs on.
  TestMainLoop loop;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("segmented-runtime-test");
  Uuid recordID = Uuid::random();
  Uuid attemptID = Uuid::random();
  std::shared_ptr<testing::ScriptedStreamBackend> backend = std::make_shared<testing::ScriptedStreamBackend>();
  std::shared_ptr<testing::FakeMicrophoneDevices> devices = std::make_shared<testing::FakeMicrophoneDevices>();
  std::shared_ptr<FakeLossMonitor> lossMonitor = std::make_shared<FakeLossMonitor>();
  std::set<std::string> unresolvable;
  bool permission = true;
  // Counts over the whole test and is not reset by make(), so a test with several cases cannot
  // expect it to start from zero in each.
  std::atomic<int> lossesProcessed{0};
  std::shared_ptr<testing::CallLog> log = std::make_shared<testing::CallLog>();
  // Takes the log on construction, so `log` has to stay declared above it.
  std::shared_ptr<testing::FakeAudioRecordingSink> sink = std::make_shared<testing::FakeAudioRecordingSink>(log, describe);
  std::shared_ptr<Runtime> runtime;
};

// Cancels whatever still runs before the runtime is released. Many tests have already finished by
// then, so a cancel after a finish must not throw. Tests that released the runtime themselves only
// get the loop drained.
void SegmentedCaptureRuntimeTest::TearDown() {
  if (runtime) {
    run([&]() -> Task<void> { co_await runtime->cancel(); });
    runtime.reset();
  }
  loop.runUntilIdle();
}

// MARK: start

struct StartCase {
  std::string name;
  // The microphone the user chose; nullopt asks for none, although each case requests the mode
  // with both sources.
  std::optional<MicrophoneDevice> selected;
  // Uids for which the resolver throws, so that the candidate is dropped before the stream is
  // touched.
  std::set<std::string> unresolvable;
  std::map<std::string, std::optional<AudioInputSource>> startFailures;
  // The configuration of each start and the ordinal of its live file.
  std::vector<std::pair<std::string, std::int64_t>> expectedStarts;
  // Success: the recorded mode and microphone and the first committed segment.
  Mode expectedMode = Mode::none;
  // The uid of the microphone that ends up recording, or nullopt for system audio alone.
  std::optional<std::string> expectedMicrophone;
  // The name carries the ordinal of the candidate that succeeded: after one abandoned start it is
  // segment-0001.mp4.
  std::string expectedFirstSegment;
  // Failure: the stage of the thrown failure.
  std::optional<Stage> expectedFailure;
};

// The table separates two ways to lose a candidate. One that cannot be resolved costs no ordinal,
// so with usb and built-in unresolvable, headset still starts at 0. One whose stream start fails
// has used its ordinal: usb fails at 0, built-in records at 1, and the manifest begins with
// segment-0001.mp4.
TEST_F(SegmentedCaptureRuntimeTest, StartTriesCandidatesInFallbackOrder) {
  const StartCase cases[] = {
      {"a microphone without capture device gives way to the default, then the others",
       kUsb, {"usb", "built-in"}, {}, {{"config=microphone,systemAudio mic=headset", 0}},
       Mode::microphoneAndSystemAudio, "headset", "segment-0000.mp4", std::nullopt},
      {"a microphone-source start error abandons the candidate and its ordinal",
       kUsb, {}, {{"usb", AudioInputSource::microphone}},
       {{"config=microphone,systemAudio mic=usb", 0}, {"config=microphone,systemAudio mic=built-in", 1}},
       Mode::microphoneAndSystemAudio, "built-in", "segment-0001.mp4", std::nullopt},
      {"when every microphone fails, system audio alone is recorded",
       kUsb, {}, {{"usb", AudioInputSource::microphone}, {"built-in", AudioInputSource::microphone},
                  {"headset", AudioInputSource::microphone}},
       {{"config=microphone,systemAudio mic=usb", 0}, {"config=microphone,systemAudio mic=built-in", 1},
        {"config=microphone,systemAudio mic=headset", 2}, {"config=systemAudio mic=-", 3}},
       Mode::systemAudioOnly, std::nullopt, "segment-0003.mp4", std::nullopt},
      {"no microphone asked for records system audio only",
       std::nullopt, {}, {}, {{"config=systemAudio mic=-", 0}},
       Mode::systemAudioOnly, std::nullopt, "segment-0000.mp4", std::nullopt},
      {"a system-source start error is final",
       kUsb, {}, {{"usb", AudioInputSource::systemAudio}}, {{"config=microphone,systemAudio mic=usb", 0}},
       Mode::none, std::nullopt, "", Stage::streamStart},
      {"a start error without source is final",
       kUsb, {}, {{"usb", std::nullopt}}, {{"config=microphone,systemAudio mic=usb", 0}},
       Mode::none, std::nullopt, "", Stage::streamStart},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The scratch folder is shared by the cases; a new ID gives each one its own manifest folder
    // and live file names.
    recordID = Uuid::random();
    // A new backend begins with an empty list of calls, which the exact count below relies on. The
    // fixture's constructor equipped only the first one, so the template is set again.
    backend = std::make_shared<testing::ScriptedStreamBackend>();
    backend->segmentTemplate = segmentTemplate_;
    unresolvable = c.unresolvable;
    failStartFor(c.startFailures);
    make();

    if (c.expectedFailure) {
      std::exception_ptr error = startFailure(replace(Mode::microphoneAndSystemAudio, c.selected));
      ASSERT_TRUE(error);
      try {
        std::rethrow_exception(error);
      } catch (const SegmentedCaptureAudioEngineError& failure) {
        EXPECT_EQ(failure.stage(), *c.expectedFailure);
      } catch (...) {
        ADD_FAILURE() << "unexpected error " << localizedDescription(error);
      }
      // The manifest already exists when the stream start fails, so the failure can be recorded in
      // it.
      EXPECT_EQ(manifest().status, Status::failed);
      EXPECT_TRUE(runtime->currentFatalError().has_value());
      EXPECT_FALSE(backend->isCapturing());
    } else {
      AudioRecordingInputState state = start(replace(Mode::microphoneAndSystemAudio, c.selected));
      EXPECT_EQ(state.inputMode, c.expectedMode);
      EXPECT_EQ(state.microphoneDevice ? std::optional(state.microphoneDevice->uid) : std::nullopt,
                c.expectedMicrophone);
      EXPECT_EQ(state.isMicrophoneAvailable, c.expectedMicrophone.has_value());
      EXPECT_TRUE(state.isSystemAudioAvailable);
      // Abandoned candidates do not count: the first microphone that records gets generation 1,
      // even if it was the second one tried. Without a microphone the generation stays 0.
      EXPECT_EQ(state.microphoneGeneration, c.expectedMicrophone ? 1u : 0u);
      // Abandoned candidates leave no live file behind.
      for (std::int64_t ordinal = 0; ordinal < 3; ++ordinal) {
        // Skips the ordinal being recorded, whose live file may still be in use. When system audio
        // alone records at ordinal 3, all of 0 to 2 are checked.
        if (c.expectedFirstSegment != segmentFileName(ordinal)) {
          EXPECT_FALSE(exists(liveFile(ordinal))) << ordinal;
        }
      }
      // A segment enters the manifest when it ends, so the recording must be finished before the
      // names are read.
      finish();
      EXPECT_THAT(committedNames(), ElementsAre(c.expectedFirstSegment));
    }
    const auto starts = backend->callsStartingWith("startCapture");
    // The exact count shows that no further candidate was tried after a final error or a success.
    // It is an assertion because the loop below indexes both lists.
    ASSERT_EQ(starts.size(), c.expectedStarts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const auto& [configuration, ordinal] = c.expectedStarts[i];
      EXPECT_EQ(starts[i], "startCapture " + configuration + " url=" +
                               SegmentedCaptureSegmentStore::liveSegmentFileName(recordID, attemptID, ordinal));
    }
    // Releases the runtime and lets its remaining work run out before the next iteration replaces
    // the backend and the IDs.
    runtime.reset();
    loop.runUntilIdle();
  }
}

// Both refusals come before the stream is started. The errors are compared by their description,
// since two exception pointers are equal only if they refer to the same exception object.
TEST_F(SegmentedCaptureRuntimeTest, StartWithoutContentOrPermissionThrowsTheSessionsErrors) {
  // Without shareable content the start reports a denied screen recording permission and creates
  // no manifest.
  backend->hasContent = false;
  make();
  std::exception_ptr error = startFailure(replace(Mode::microphoneAndSystemAudio, kUsb));
  EXPECT_EQ(localizedDescription(error),
            localizedDescription(std::make_exception_ptr(
                RecordingSessionError(RecordingSessionError::Case::screenRecordingPermissionDenied))));
  EXPECT_FALSE(runtime->didCreateManifest());
  // No manifest: finishing has nothing to assemble.
  std::exception_ptr finished = failureOf([&]() -> Task<void> { co_await runtime->finish(); });
  EXPECT_EQ(localizedDescription(finished),
            "Audio engine screenCaptureKit, stage assembly: Integrated recording was not started");
  runtime.reset();

  backend->hasContent = true;
  permission = false;
  make();
  error = startFailure(replace(Mode::microphoneAndSystemAudio, kUsb));
  EXPECT_EQ(localizedDescription(error),
            localizedDescription(std::make_exception_ptr(
                RecordingSessionError(RecordingSessionError::Case::microphonePermissionDenied))));
  // Content is available this time, so the missing startCapture call shows that the microphone
  // permission is settled before the stream starts.
  EXPECT_TRUE(backend->callsStartingWith("startCapture").empty());
}

TEST_F(SegmentedCaptureRuntimeTest, AStopAcceptedDuringStartLeavesTheCaptureToTheAbort) {
  make();
  // The interruption is armed only after startCapture has gone through, so the next checkpoint
  // throws while the stream is already running. That is the state in which the runtime must leave
  // the capture for an abort.
  backend->afterCall = [this](const std::string& call) {
    if (call.starts_with("startCapture")) sink->interruptCheckpointsWith(std::make_exception_ptr(AudioRecordingStartInterruption()));
  };
  std::exception_ptr error = startFailure(replace(Mode::microphoneAndSystemAudio, kUsb));
  EXPECT_THROW(std::rethrow_exception(error), AudioRecordingStartInterruption);
  // Not a failure: the manifest still says "recording" and the stream runs.
  EXPECT_EQ(manifest().status, Status::recording);
  EXPECT_FALSE(runtime->currentFatalError().has_value());
  EXPECT_TRUE(backend->isCapturing());
  EXPECT_TRUE(exists(liveFile(0)));

  // The abort stops the stream and discards the live file, yet commits no segment and leaves the
  // manifest's status alone.
  run([&]() -> Task<void> { co_await runtime->abortUnacceptedCapture(); });
  EXPECT_FALSE(backend->isCapturing());
  EXPECT_FALSE(exists(liveFile(0)));
  EXPECT_EQ(manifest().status, Status::recording);
  EXPECT_TRUE(manifest().segments.empty());
}

// MARK: failures

TEST(SegmentedCaptureSharedStreamFailureLatch, TheFirstOfConcurrentFailuresWins) {
  SegmentedCaptureSharedStreamFailureLatch latch;
  constexpr int kThreads = 8;
  // Sized before the threads start: each one writes only its own element, so no lock is needed.
  // The joins below make the writes visible to this thread.
  std::vector<std::optional<SegmentedCaptureAudioEngineError>> seen(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value, since the loop goes on changing it. The spinning holds the threads
    // back until all exist, so that their calls to record() overlap.
    threads.emplace_back([&, i] {
      while (!go.load()) {
      }
      seen[i] = latch.record(std::make_exception_ptr(engineError(Stage::streamStopped, std::nullopt,
                                                                 "failure " + std::to_string(i))));
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  const auto stored = latch.storedFailure();
  ASSERT_TRUE(stored.has_value());
  // Each caller gets the stored failure back rather than its own: if "failure 3" came first, all
  // eight elements hold "failure 3".
  for (const auto& failure : seen) EXPECT_EQ(failure, stored);

  // A foreign error becomes a `streamStopped` failure with its domain and code.
  SegmentedCaptureSharedStreamFailureLatch other;
  // The error's own text, "disconnected", does not appear in the diagnostic; only the domain and
  // the code do.
  EXPECT_EQ(other.record(std::make_exception_ptr(Error("SCStreamErrorDomain", -3821, "disconnected"))),
            engineError(Stage::streamStopped, std::nullopt, "SCStreamErrorDomain code -3821"));
  other.clear();
  EXPECT_FALSE(other.storedFailure().has_value());
}

// Six threads fail the stream with the codes -3800 to -3805 while buffers are still arriving.
// Which one wins is open, so the test checks for a single fatal event and that event, runtime and
// manifest agree on the same failure.
TEST_F(SegmentedCaptureRuntimeTest, StreamFailuresFromManyThreadsEndTheRecordingOnce) {
  make();
  start(replace(Mode::microphoneAndSystemAudio, kUsb));
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([this, i] {
      backend->deliver(AudioInputSource::microphone, 480);
      backend->fail(std::make_exception_ptr(Error("SCStreamErrorDomain", -3800 - i, "stopped")));
    });
  }
  for (auto& thread : threads) thread.join();
  waitForLogged("event fatal", 1);
  // The manifest is marked after the stream was stopped.
  EXPECT_TRUE(loop.runUntil([&] { return manifest().status == Status::failed; }));
  loop.runUntilIdle();
  ASSERT_EQ(logged("event fatal").size(), 1u);
  const auto failure = runtime->currentFatalError();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(logged("event fatal")[0], "event fatal " + failure->message());
  // The common part "-38" is as much as can be predicted, because any of the six codes may be
  // first.
  EXPECT_THAT(failure->message(), StartsWith("Audio engine screenCaptureKit, stage streamStopped: SCStreamErrorDomain code -38"));
  const auto written = manifest();
  EXPECT_EQ(written.status, Status::failed);
  // The manifest stores the bare diagnostic without engine and stage. Putting the prefix back must
  // give the message of the event, which proves that both describe the same failure.
  EXPECT_EQ("Audio engine screenCaptureKit, stage streamStopped: " + written.diagnostic.value_or(""), failure->message());
  EXPECT_EQ(runtime->inputState().inputMode, Mode::none);
  // The recording is over: a transition and the finish report the failure.
  EXPECT_EQ(localizedDescription(applyFailure(keep(Mode::systemAudioOnly))), failure->message());
  EXPECT_EQ(localizedDescription(failureOf([&]() -> Task<void> { co_await runtime->finish(); })), failure->message());
}

// MARK: transitions

TEST_F(SegmentedCaptureRuntimeTest, PauseResumeAndSwitchCutSegmentsWithNewOrdinals) {
  make();
  start(replace(Mode::microphoneAndSystemAudio, kUsb));
  backend->deliver(AudioInputSource::microphone, 100);
  backend->deliver(AudioInputSource::systemAudio, 200);

  // A pause ends segment 0 but takes no new ordinal; the resume below records as segment 1.
  AudioRecordingInputState paused = apply(keep(Mode::none));
  EXPECT_EQ(paused.inputMode, Mode::none);
  // Both sources were flushed behind their buffers before the segment ended.
  EXPECT_THAT(logged("consume"), UnorderedElementsAre("consume microphone 100", "consume systemAudio 200"));
  // Buffers of the two sources may be consumed in either order, but the boundaries come in a fixed
  // one, with the microphone first.
  EXPECT_THAT(logged("boundary"), ElementsAre("boundary microphone", "boundary systemAudio"));
  // The segment is already committed when the pause returns, not only at the finish.
  EXPECT_THAT(committedNames(), ElementsAre("segment-0000.mp4"));
  backend->deliver(AudioInputSource::microphone, 300);  // paused: dropped

  AudioRecordingInputState resumed = apply(keep(Mode::microphoneAndSystemAudio));
  EXPECT_EQ(resumed.inputMode, Mode::microphoneAndSystemAudio);
  backend->deliver(AudioInputSource::systemAudio, 400);
  AudioRecordingInputState switched = apply(replace(Mode::microphoneAndSystemAudio, kHeadset));
  EXPECT_EQ(switched.microphoneDevice, kHeadset);
  // The start made generation 1. Pausing and resuming with keep() did not change it, so the switch
  // to the headset makes it 2.
  EXPECT_EQ(switched.microphoneGeneration, 2u);

  AudioRecordingResult result = finish();
  EXPECT_EQ(result.audioURL.fileSystemPath(), audioURL());
  EXPECT_TRUE(exists(audioURL()));
  // The 300 frames delivered during the pause are missing here, which shows that they were dropped
  // and not held back for the next segment.
  EXPECT_THAT(logged("consume"), UnorderedElementsAre("consume microphone 100", "consume systemAudio 200",
                                                      "consume systemAudio 400"));
  const auto written = manifest();
  // With no hooks in the context, the runtime itself moves the status on to "preparing" when it
  // finishes.
  EXPECT_EQ(written.status, Status::preparing);
  ASSERT_EQ(written.segments.size(), 3u);
  const std::set<AudioInputSource> both{AudioInputSource::microphone, AudioInputSource::systemAudio};
  EXPECT_EQ(written.segments[0].ordinal, 0);
  EXPECT_EQ(written.segments[1].ordinal, 1);
  EXPECT_EQ(written.segments[2].ordinal, 2);
  EXPECT_EQ(written.segments[1].activeSources, both);
  EXPECT_EQ(written.segments[1].microphoneDeviceUID, "usb");
  EXPECT_EQ(written.segments[2].microphoneDeviceUID, "headset");
  // Input changes reconfigure the running stream instead of starting another. The pause takes away
  // both outputs but keeps the microphone, hence "config=- mic=usb".
  EXPECT_THAT(backend->callsStartingWith("updateConfiguration"),
              ElementsAre("updateConfiguration config=- mic=usb",
                          "updateConfiguration config=microphone,systemAudio mic=usb",
                          "updateConfiguration config=microphone,systemAudio mic=headset"));
  // Nothing is left in the live folder.
  EXPECT_TRUE(directoryEntryNames(liveRoot()).empty());
}

// Looks at finishRecording calls, since ending a file is what a cut would do. The generation is
// tracked apart from that: 1 after keep(), 2 after naming the same microphone again.
TEST_F(SegmentedCaptureRuntimeTest, AnUnchangedKeepCurrentCutsNoSegment) {
  make();
  start(replace(Mode::microphoneAndSystemAudio, kUsb));
  AudioRecordingInputState state = apply(keep(Mode::microphoneAndSystemAudio));
  EXPECT_EQ(state.microphoneGeneration, 1u);
  EXPECT_TRUE(backend->callsStartingWith("finishRecording").empty());
  // The same microphone again: no cut, but a new generation.
  state = apply(replace(Mode::microphoneAndSystemAudio, kUsb));
  EXPECT_EQ(state.microphoneGeneration, 2u);
  EXPECT_TRUE(backend->callsStartingWith("finishRecording").empty());
  // System audio is running here, so a request to recover it is refused.
  EXPECT_THROW(run([&]() -> Task<AudioRecordingInputState> {
                 co_return co_await runtime->recoverSystemAudio(Mode::microphoneAndSystemAudio);
               }),
               AudioRecordingFailure);
}

// A failed switch to the headset is followed by an attempt to go on with system audio alone. Only
// if that fails as well is the recording over.
TEST_F(SegmentedCaptureRuntimeTest, AFailedMicrophoneSwitchContinuesWithoutMicrophoneOrEndsTheRecording) {
  struct Case {
    std::string name;
    bool continuationFails;
  };
  for (const Case& c : {Case{"the continuation succeeds", false}, Case{"the continuation fails too", true}}) {
    SCOPED_TRACE(c.name);
    recordID = Uuid::random();
    backend = std::make_shared<testing::ScriptedStreamBackend>();
    backend->segmentTemplate = segmentTemplate_;
    backend->failWhen = [&c](const std::string& call) {
      // The complete call is compared, so the start with usb and the later update without a
      // microphone are not caught by this failure.
      if (call == "updateConfiguration config=microphone,systemAudio mic=headset") {
        throw engineError(Stage::streamUpdate, AudioInputSource::microphone, "SCStreamErrorDomain code -3820");
      }
      if (c.continuationFails && call == "updateConfiguration config=systemAudio mic=-") {
        throw engineError(Stage::streamUpdate, std::nullopt, "SCStreamErrorDomain code -3805");
      }
    };
    make();
    start(replace(Mode::microphoneAndSystemAudio, kUsb));
    std::exception_ptr error = applyFailure(replace(Mode::microphoneAndSystemAudio, kHeadset));
    ASSERT_TRUE(error);
    if (!c.continuationFails) {
      try {
        std::rethrow_exception(error);
      } catch (const AudioRecordingSourceFailure& failure) {
        // The transition still throws although the recording goes on, so that the caller learns
        // the microphone is gone. The engine's error is wrapped inside.
        EXPECT_EQ(failure.source(), AudioInputSource::microphone);
        EXPECT_EQ(localizedDescription(failure.underlyingError()),
                  "Audio engine screenCaptureKit, stage streamUpdate, source microphone: SCStreamErrorDomain code -3820");
      } catch (...) {
        ADD_FAILURE() << localizedDescription(error);
      }
      const AudioRecordingInputState state = runtime->inputState();
      EXPECT_EQ(state.inputMode, Mode::systemAudioOnly);
      EXPECT_FALSE(state.microphoneDevice.has_value());
      EXPECT_FALSE(runtime->currentFatalError().has_value());
      // Segment 0 was opened by startCapture, so the continuation is the only startRecording. It
      // has ordinal 1: the failed attempt with the headset used none.
      EXPECT_THAT(backend->callsStartingWith("startRecording"),
                  ElementsAre("startRecording " + SegmentedCaptureSegmentStore::liveSegmentFileName(recordID, attemptID, 1)));
      finish();
      EXPECT_EQ(manifest().segments.size(), 2u);
      EXPECT_EQ(manifest().segments[1].activeSources, std::set<AudioInputSource>{AudioInputSource::systemAudio});
    } else {
      const std::string description = localizedDescription(error);
      // Both causes are kept in one message, the switch first and the continuation second, so
      // neither hides the other.
      EXPECT_THAT(description, HasSubstr("Microphone transition failed: SCStreamErrorDomain code -3820"));
      EXPECT_THAT(description, HasSubstr("; continuation without microphone failed: SCStreamErrorDomain code -3805"));
      EXPECT_EQ(manifest().status, Status::failed);
      EXPECT_THAT(*manifest().diagnostic, StartsWith("Microphone transition failed: "));
      EXPECT_FALSE(backend->isCapturing());
    }
    runtime.reset();
    loop.runUntilIdle();
  }
}

TEST_F(SegmentedCaptureRuntimeTest, AStopOrCancellationDuringATransitionIsNoFailure) {
  // Both ways a transition is called off after the stream was reconfigured:
  // the session stops the recording, or its cancellation check throws. The
  // error travels as it is: no "Microphone transition failed", no failed
  // manifest, no fatal event.
  struct Case {
    std::string name;
    bool stopRequested;
  };
  for (const Case& c : {Case{"a stop request", true}, Case{"the session's cancellation check", false}}) {
    SCOPED_TRACE(c.name);
    recordID = Uuid::random();
    backend = std::make_shared<testing::ScriptedStreamBackend>();
    backend->segmentTemplate = segmentTemplate_;
    // The sink outlives the cases, so an interruption left armed would stop the next start.
    sink->interruptCheckpointsWith(nullptr);
    make();
    start(replace(Mode::microphoneAndSystemAudio, kUsb));
    // Declared out here because the stop is spawned inside the hook but awaited only after the
    // transition has ended.
    std::optional<TaskHandle<void>> stopping;
    backend->suspendAfter = [&](const std::string& call) -> Task<void> {
      if (call != "updateConfiguration config=microphone,systemAudio mic=headset") co_return;
      if (c.stopRequested) {
        // Spawned and not awaited: the stop waits for this transition, which is itself held up in
        // the hook, so awaiting it here would deadlock. Leaving the main actor below gives the
        // stop a chance to run.
        stopping = spawn(TaskPriority::userInitiated, MainActor::executor(),
                         [this]() -> Task<void> { co_await runtime->cancel(); });
        // Lets the stop run up to its wait for this transition.
        co_await hopTo(globalExecutor());
        co_await hopTo(MainActor::executor());
      } else {
        sink->interruptCheckpointsWith(std::make_exception_ptr(AudioRecordingStartInterruption()));
      }
    };
    std::exception_ptr error = applyFailure(replace(Mode::microphoneAndSystemAudio, kHeadset));
    if (c.stopRequested) {
      // The two ways differ in type: a stop surfaces as CancellationError, while the session's
      // check passes on the very error it threw.
      EXPECT_THROW(std::rethrow_exception(error), CancellationError);
      ASSERT_TRUE(stopping.has_value());
      // The stop must have completed before the checks below, which expect the stream to be down.
      run([&]() -> Task<void> { co_await stopping->value(); });
    } else {
      EXPECT_THROW(std::rethrow_exception(error), AudioRecordingStartInterruption);
    }
    EXPECT_FALSE(runtime->currentFatalError().has_value());
    EXPECT_EQ(manifest().status, Status::recording);
    // A stop ends the capture, whereas the session's interruption leaves the stream running for
    // the session to end.
    EXPECT_EQ(c.stopRequested, !backend->isCapturing());

    // A lost microphone while the session cancels: no fatal event either.
    if (!c.stopRequested) {
      // The sink's interruption is still armed, so handling the loss runs into it as well.
      lossMonitor->loseDevice();
      EXPECT_TRUE(loop.runUntil([&] { return lossesProcessed.load() >= 1; }));
      loop.runUntilIdle();
      EXPECT_FALSE(runtime->currentFatalError().has_value());
    }
    EXPECT_TRUE(logged("event").empty());
    sink->interruptCheckpointsWith(nullptr);
    runtime.reset();
    loop.runUntilIdle();
  }
}

// Takes one recording through three losses: the first brings back the same microphone, the second
// moves to the system default, and the third, with permission refused, leaves system audio alone.
TEST_F(SegmentedCaptureRuntimeTest, ALostMicrophoneRecoversOnceThenFallsBack) {
  make();
  start(replace(Mode::microphoneAndSystemAudio, kUsb));

  lossMonitor->loseDevice();
  // loseDevice() does not wait for the handling, so the test waits for the count and then drains
  // the loop before it reads events and state.
  EXPECT_TRUE(loop.runUntil([&] { return lossesProcessed.load() == 1; }));
  loop.runUntilIdle();
  EXPECT_THAT(logged("event"), ElementsAre("event recovered microphone"));
  EXPECT_EQ(runtime->inputState().microphoneDevice, kUsb);

  lossMonitor->loseDevice();
  EXPECT_TRUE(loop.runUntil([&] { return lossesProcessed.load() == 2; }));
  loop.runUntilIdle();
  EXPECT_THAT(logged("event"), ElementsAre("event recovered microphone", "event fallback built-in"));
  const AudioRecordingInputState state = runtime->inputState();
  EXPECT_EQ(state.microphoneDevice, kBuiltIn);
  // One generation for each microphone put to use: 1 for the start, 2 for the recovery of usb, 3
  // for built-in.
  EXPECT_EQ(state.microphoneGeneration, 3u);

  // Refused permission: the recording goes on without microphone.
  permission = false;
  lossMonitor->loseDevice();
  EXPECT_TRUE(loop.runUntil([&] { return lossesProcessed.load() == 3; }));
  loop.runUntilIdle();
  EXPECT_EQ(logged("event").back(), "event unavailable microphone");
  EXPECT_EQ(runtime->inputState().inputMode, Mode::systemAudioOnly);

  finish();
  std::vector<std::optional<std::string>> microphones;
  for (const auto& segment : manifest().segments) microphones.push_back(segment.microphoneDeviceUID);
  // Each loss cuts a segment, even when the same microphone comes back: three losses make four
  // segments, with usb in the first two.
  EXPECT_THAT(microphones, ElementsAre("usb", "usb", "built-in", std::nullopt));
}

// MARK: the end of a recording

TEST_F(SegmentedCaptureRuntimeTest, FinishCancelAndAbortMatrix) {
  enum class End { finish, cancel, abort };
  struct Case {
    std::string name;
    End end;
    // Fails the stream while it records, before the ending under test is called.
    bool streamFails = false;
    // Makes the stopping of the stream fail during the ending itself.
    bool stopFails = false;
    // Expected: the thrown failure (empty: none), the live file of segment
    // 0 still there, the audio file made.
    std::string thrown;
    bool liveFileKept = false;
    bool audioMade = false;
  };
  const std::string streamFailure = "Audio engine screenCaptureKit, stage streamStopped: SCStreamErrorDomain code -3821";
  // The cases differ mainly in what becomes of the live file. After a stream failure, finish keeps
  // it while abort removes it, though both report the failure. A cancel whose stop fails throws
  // nothing and keeps the file.
  const Case cases[] = {
      {"finish", End::finish, false, false, "", false, true},
      {"finish after a stream failure", End::finish, true, false, streamFailure, true, false},
      {"cancel", End::cancel, false, false, "", false, false},
      {"cancel after a stop failure keeps the live file", End::cancel, false, true, "", true, false},
      {"abort", End::abort, false, false, "", false, false},
      {"abort after a stream failure reports it", End::abort, true, false, streamFailure, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recordID = Uuid::random();
    backend = std::make_shared<testing::ScriptedStreamBackend>();
    backend->segmentTemplate = segmentTemplate_;
    ::unlink(audioURL().c_str());
    make();
    start(replace(Mode::microphoneAndSystemAudio, kUsb));
    if (c.streamFails) {
      backend->fail(std::make_exception_ptr(Error("SCStreamErrorDomain", -3821, "disconnected")));
      // Waits until the failure has been fully noticed, so that the ending meets a recording that
      // has already failed rather than racing with it.
      waitForLogged("event fatal", 1);
      // The log is shared by the cases: without this, the next wait for a fatal event would be
      // satisfied by this one.
      log->clear();
    }
    // Set after the start, so that the recording begins normally.
    if (c.stopFails) backend->stopFailure = engineError(Stage::streamStopped, std::nullopt, "SCStreamErrorDomain code -3802");
    std::exception_ptr error;
    switch (c.end) {
      case End::finish: error = failureOf([&]() -> Task<void> { co_await runtime->finish(); }); break;
      case End::cancel: error = failureOf([&]() -> Task<void> { co_await runtime->cancel(); }); break;
      case End::abort: error = failureOf([&]() -> Task<void> { co_await runtime->abortUnacceptedCapture(); }); break;
    }
    EXPECT_EQ(error ? localizedDescription(error) : "", c.thrown);
    EXPECT_EQ(exists(liveFile(0)), c.liveFileKept);
    // The audio path is the same in each case. The file is unlinked at the top of the loop, so its
    // presence here is the work of this case.
    EXPECT_EQ(exists(audioURL()), c.audioMade);
    EXPECT_EQ(runtime->inputState().inputMode, Mode::none);
    EXPECT_FALSE(backend->isCapturing());
    runtime.reset();
    loop.runUntilIdle();
  }
}

// When the context brings its own segment transactions, commits, the opening for assembly and
// status updates go through them. The log shows which of these the runtime called and in what
// order.
TEST_F(SegmentedCaptureRuntimeTest, TheContextsHooksTakeOverTheManifestWork) {
  auto store = std::make_shared<SegmentedCaptureSegmentStore>(
      FileURL::directory(segmentsRoot()),
      SegmentedCaptureSegmentStore::Options{std::nullopt, FileURL::directory(liveRoot()), {}, {}, nullptr, {}});
  // The hook runs inside make(), so it sees the record ID that this runtime will use. The
  // directory must match the one manifest() reads.
  make(nullptr, [&](AudioEngineRuntimeContext& context) {
    const std::string directory = joinPath(segmentsRoot(), recordID.lowercaseString());
    context.segmentedCaptureSegmentTransactions =
        std::make_shared<testing::LoggingSegmentTransactions>(store, recordID, attemptID, directory, log);
  });
  start(replace(Mode::microphoneAndSystemAudio, kUsb));
  apply(keep(Mode::none));
  apply(keep(Mode::microphoneAndSystemAudio));
  finish();
  EXPECT_TRUE(exists(audioURL()));
  // The pause commits segment 0, the finish commits segment 1, and only then are the segments
  // opened for assembly.
  EXPECT_THAT(logged("hook"), ElementsAre("hook commit segment-0000.mp4", "hook commit segment-0001.mp4", "hook open"));
  // The opener's caller owns the status: the runtime writes no "preparing".
  EXPECT_EQ(manifest().status, Status::recording);

  // A failure's status goes through the updater.
  recordID = Uuid::random();
  // The first runtime goes before make() builds its successor with the new record ID.
  runtime.reset();
  make(nullptr, [&](AudioEngineRuntimeContext& context) {
    auto failing = std::make_shared<testing::LoggingSegmentTransactions>(
        store, recordID, attemptID, joinPath(segmentsRoot(), recordID.lowercaseString()), log);
    failing->failStatusUpdatesWith(std::make_exception_ptr(
        SegmentedCaptureSegmentStoreError(SegmentedCaptureSegmentStoreError::Case::manifestMissing)));
    context.segmentedCaptureSegmentTransactions = failing;
  });
  // A system audio error is final, so the start goes straight on to recording the failed status,
  // which the hook above refuses.
  failStartFor({{"usb", AudioInputSource::systemAudio}});
  std::exception_ptr error = startFailure(replace(Mode::microphoneAndSystemAudio, kUsb));
  // The first recording's hook entries are still in the log, but it made no status update, so this
  // prefix finds only the second one's.
  EXPECT_THAT(logged("hook status"), ElementsAre("hook status failed"));
  // The stage becomes "manifest", while the source and text of the original start error are kept
  // in front of the persistence error.
  EXPECT_EQ(localizedDescription(error),
            "Audio engine screenCaptureKit, stage manifest, source systemAudio: SCStreamErrorDomain code -3820; "
            "failure status persistence "
            "failed: Segment manifest error: manifestMissing");
}

TEST_F(SegmentedCaptureRuntimeTest, PublishedAudioIsReturnedWhenTheStagedCopiesCannotBeRemoved) {
  // Passed to the struct as a shared pointer because a local class cannot use the local variables
  // of the function around it.
  auto failRemovals = std::make_shared<std::atomic<bool>>(false);
  // Removals of files and of directories fail while `failRemovals` is set.
  struct FailingRemovals : testing::ForwardingDurableFileSystem {
    std::shared_ptr<std::atomic<bool>> failRemovals;
    // Removal has four entry points, by URL and by parent handle, for files and for directories.
    // All four are overridden so that the failure does not depend on which one the store uses.
    void removeFile(const FileURL& file) override {
      if (failRemovals->load()) throwFileError("unlink", file.fileSystemPath(), EIO);
      ForwardingDurableFileSystem::removeFile(file);
    }
    void removeDirectory(const FileURL& directory) override {
      if (failRemovals->load()) throwFileError("rmdir", directory.fileSystemPath(), EIO);
      ForwardingDurableFileSystem::removeDirectory(directory);
    }
    void removeFile(const DirectoryHandle& parent, const std::string& name) override {
      if (failRemovals->load()) throwFileError("unlink", name, EIO);
      ForwardingDurableFileSystem::removeFile(parent, name);
    }
    void removeDirectory(const DirectoryHandle& parent, const std::string& name) override {
      if (failRemovals->load()) throwFileError("rmdir", name, EIO);
      ForwardingDurableFileSystem::removeDirectory(parent, name);
    }
  };
  auto fileSystem = std::make_shared<FailingRemovals>();
  fileSystem->failRemovals = failRemovals;
  make(fileSystem);
  start(replace(Mode::microphoneAndSystemAudio, kUsb));
  // Created before the finish, so that what the finish logs can be checked below.
  testing::CapturingLogSink logs;
  // Switched on only after the start, so that the failures hit the finish and its clean-up alone.
  failRemovals->store(true);
  AudioRecordingResult result = finish();
  EXPECT_EQ(result.audioURL.fileSystemPath(), audioURL());
  // The audio is already in place when the removals fail. Throwing at that point would report a
  // complete recording as lost, so the failure is only logged, at error level.
  EXPECT_TRUE(exists(audioURL()));
  EXPECT_FALSE(runtime->currentFatalError().has_value());
  EXPECT_TRUE(logs.contains("were not removed", LogLevel::error));
  // Lets removals through again before TearDown() cancels the runtime.
  failRemovals->store(false);
}

}  // namespace
}  // namespace korvello
