/*
 * Drives a DirectCaptureRecordingRuntime with fake captures, mixer, writer and sink, and checks it
 * from start through changes, losses and recoveries to finish, cancel or release. Fakes built on
 * the shared CallLog write to one list, so a test can compare the order of calls across them,
 * while the sink gathers events that describe turns into text. The test itself drives the main
 * loop: run carries one task to its end, and waitForLog or drainSource push on work that no caller
 * awaits. A test must call make before it starts a recording, and TearDown cancels a runtime that
 * is still held.
 */
#include "audio/runtime/direct_capture_recording_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "audio/runtime/testing/fake_audio_recording_sink.h"
#include "audio/runtime/testing/fake_recording_parts.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/testing/main_loop_run.h"

namespace korvello {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CallLog;
using testing::FakeAudioCapture;
using Mode = RecordingInputMode;
using Reason = SystemAudioCaptureHealthState::RecoveryReason;

// Capacity of the shared pool, and so the number freeSlots must reach once every lease is back.
// The largest burst here is 30 buffers (20 microphone and 10 system), well below it, so a burst
// does not run the pool dry.
constexpr int kPoolSlots = 64;
const MicrophoneDevice kBuiltIn{1, "built-in", "Built-in Microphone"};
const MicrophoneDevice kUsb{2, "usb", "USB Microphone"};
const MicrophoneDevice kHeadset{3, "headset", "Headset"};

// A null device asks for no microphone at all, which a mode that includes the microphone rejects;
// see the rollback cases.
AudioRecordingInputConfiguration replace(Mode mode, std::optional<MicrophoneDevice> device) {
  return {mode, AudioRecordingInputConfiguration::Replace{std::move(device)}};
}
// Changes the mode but leaves the device choice as it is, so the runtime can pause and resume the
// capture it has.
AudioRecordingInputConfiguration keep(Mode mode) { return {mode, AudioRecordingInputConfiguration::KeepCurrent{}}; }

// What the session saw, as text: "sourceChanged microphoneFallback usb", …
std::string describe(const AudioRecordingEvent& event) {
  // The chains here end in a plain std::get, so an alternative that is not handled throws
  // std::bad_variant_access instead of being given a wrong text.
  if (const auto* changed = std::get_if<AudioRecordingEvent::SourceChanged>(&event.value)) {
    std::string issue;
    if (auto* r = std::get_if<AudioRecordingSourceIssue::Recovered>(&changed->issue.value)) {
      issue = "recovered " + std::string(rawValue(r->source));
    } else if (auto* u = std::get_if<AudioRecordingSourceIssue::Unavailable>(&changed->issue.value)) {
      issue = "unavailable " + std::string(rawValue(u->source));
    } else {
      issue = "microphoneFallback " + std::get<AudioRecordingSourceIssue::MicrophoneFallback>(changed->issue.value).device.uid;
    }
    return "sourceChanged " + issue + " mode=" + testing::name(changed->state.inputMode);
  }
  if (const auto* recovery = std::get_if<AudioRecordingEvent::SystemAudioRecovery>(&event.value)) {
    const auto& step = recovery->event.value;
    if (auto* started = std::get_if<SystemAudioRecordingRecoveryEvent::Started>(&step)) {
      // Indexed by the enum's numeric value, so the order must follow RecoveryReason's
      // declaration, and a new reason needs its own entry here.
      const char* reasons[] = {"exactZeroBuffers", "callbackTimeout", "structuralEvent", "manualRetry"};
      return std::string("recovery started ") + reasons[static_cast<int>(started->reason)];
    }
    if (std::holds_alternative<SystemAudioRecordingRecoveryEvent::Recovered>(step)) return "recovery recovered";
    if (std::holds_alternative<SystemAudioRecordingRecoveryEvent::SignalUnconfirmed>(step)) return "recovery unconfirmed";
    // Reached by elimination: any step that is not one of the three above is described as
    // unavailable.
    return "recovery unavailable";
  }
  return "fatal " + std::get<AudioRecordingEvent::Fatal>(event.value).failure.message();
}

std::string messageOf(const std::exception_ptr& error) { return localizedDescription(error); }

// The members need to stay public. FailedChangesRollBack reaches them through a reference to this
// base type, and protected access from a derived test class would not allow that.
class DirectCaptureRecordingRuntimeTest : public ::testing::Test {
public:
  // The list order matters to the fallback tests: after the system default, built-in, the next
  // candidate is taken from this catalog. The 7 is the default input that later shows up in the
  // log as "restoreDefaultInput 7".
  DirectCaptureRecordingRuntimeTest() {
    devices->devices_ = {kBuiltIn, kUsb, kHeadset};
    devices->systemDefault_ = kBuiltIn;
    defaultInputDevice->current = 7;
  }

  void TearDown() override;

  // Builds a runtime on the fixture's own fakes, so a test can script and inspect them while it
  // records. Tests that call this repeatedly reuse the same fakes: log entries, stop counts and
  // failure switches carry over unless the test clears them. Whatever goes into the parts, such as
  // feed or a null system, must be set before the call.
  std::shared_ptr<DirectCaptureRecordingRuntime> make() {
    DirectCaptureRecordingRuntime::Parts parts;
    parts.context.audioURL = FileURL::file("/records/meeting-audio.m4a");
    parts.context.progressiveAudioFeed = feed;
    parts.microphoneDevices = devices;
    parts.microphones = microphoneCaptures;
    parts.systemCapture = system;
    parts.mixer = mixer;
    parts.writer = writer;
    parts.defaultInput = defaultInputDevice;
    parts.testHooks = std::make_shared<testing::LoggingDirectCaptureTestHooks>(log);
    runtime = DirectCaptureRecordingRuntime::make(std::move(parts));
    return runtime;
  }

  // The events the sink got, as text.
  std::vector<std::string> events() const {
    std::vector<std::string> described;
    for (const AudioRecordingEvent& event : sink->events()) described.push_back(describe(event));
    return described;
  }

  // Runs `fn` as a main-actor task and drives the loop until it ended.
  template <class F>
  auto run(F fn) {
    return korvello::testing::runOnTestMainLoop(loop, std::move(fn));
  }

  // Relies on run passing on what the task throws. Returns null when fn ended normally, so a
  // caller should check the result before rethrowing it.
  std::exception_ptr failureOf(std::function<Task<void>()> fn) {
    try {
      run(std::move(fn));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  AudioRecordingInputState startRecording(AudioRecordingInputConfiguration configuration) {
    // The coroutine reads configuration through a reference, which works because run does not
    // return before the task has ended.
    return run([&]() -> Task<AudioRecordingInputState> { co_return co_await runtime->start(configuration, sink); });
  }
  AudioRecordingInputState apply(AudioRecordingInputConfiguration configuration) {
    return run([&]() -> Task<AudioRecordingInputState> { co_return co_await runtime->apply(configuration); });
  }
  // Drives the loop until `entry` is in the log `count` times, then runs
  // what that queued.
  void waitForLog(const std::string& entry, std::size_t count = 1) {
    // Counts over the whole log since it was last cleared. To wait for a second "processed
    // microphone" a test must ask for 2, since 1 is already met by the earlier entry.
    EXPECT_TRUE(loop.runUntil([&] {
      auto all = log->entries();
      return static_cast<std::size_t>(std::count(all.begin(), all.end(), entry)) >= count;
    })) << entry << " x" << count;
    loop.runUntilIdle();
  }
  // Until the consumers gave every buffer back.
  void waitForLeases() {
    EXPECT_TRUE(loop.runUntil([&] { return freeSlots() == kPoolSlots; }));
    loop.runUntilIdle();
  }
  // Until everything a source's consumer took before now was handled and the
  // main-actor work it started ran as far as it can.
  void drainSource(AudioInputSource source) {
    // The boundary queues behind the buffers and reports already in the gate, so when its wait
    // ends the consumer has passed them all. The idle run afterwards covers main-actor work that
    // the consumer started but did not wait for.
    auto boundary = runtime->gateForTesting(source)->enqueueFlushBoundary();
    run([&]() -> Task<void> { co_await boundary->wait(); });
    loop.runUntilIdle();
  }

  // Counts by taking leases until acquire gives none, then hands them all back. With one buffer
  // still in flight it gets 63. The pool is empty between the two loops, so do not call this while
  // a capture needs a buffer.
  int freeSlots() {
    std::vector<CapturedAudioBufferLease> taken;
    while (auto lease = pool->acquire()) taken.push_back(*lease);
    for (const auto& lease : taken) lease.release();
    return static_cast<int>(taken.size());
  }

  // The latest capture made for a device.
  std::shared_ptr<FakeAudioCapture> microphone(const std::string& uid) const {
    // Runs on without a break so that the last match wins: a device that was lost and reopened has
    // more than one capture in the list. Gives null if none was made for the uid.
    std::shared_ptr<FakeAudioCapture> last;
    for (const auto& m : microphones) {
      if (m->name() == uid) last = m;
    }
    return last;
  }

  // Members are destroyed in reverse order, so the loop, declared first, outlives the runtime,
  // declared last, and everything in between.
  TestMainLoop loop;
  // Must stay ahead of the fakes, whose initializers copy this pointer.
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<testing::FakeAudioRecordingSink> sink = std::make_shared<testing::FakeAudioRecordingSink>(log, describe);
  std::shared_ptr<FakeAudioCapture> system =
      std::make_shared<FakeAudioCapture>("system", AudioInputSource::systemAudio, log);
  std::shared_ptr<testing::RecordingStereoAudioMixer> mixer = std::make_shared<testing::RecordingStereoAudioMixer>(log);
  std::shared_ptr<testing::FakeAudioRecordingWriter> writer = std::make_shared<testing::FakeAudioRecordingWriter>(log);
  std::shared_ptr<testing::FakeMicrophoneDevices> devices = std::make_shared<testing::FakeMicrophoneDevices>();
  std::shared_ptr<SystemAudioBufferPool> pool =
      SystemAudioBufferPool::make(AudioFormat::float32Interleaved(48000, 2), 64, kPoolSlots);
  std::shared_ptr<testing::FakeMicrophoneCaptures> microphoneCaptures = std::make_shared<testing::FakeMicrophoneCaptures>(log);
  // This and the two references below point into microphoneCaptures. They must be declared after
  // it, and pointing microphoneCaptures at another object would leave them tied to the old one.
  std::vector<std::shared_ptr<FakeAudioCapture>>& microphones = microphoneCaptures->made;
  std::set<std::string>& failingMicrophones = microphoneCaptures->failing;
  std::set<std::string>& refusedMicrophones = microphoneCaptures->refused;
  std::shared_ptr<testing::FakeDefaultInputDevice> defaultInputDevice = std::make_shared<testing::FakeDefaultInputDevice>(log);
  bool& restoreSucceeds = defaultInputDevice->restoreSucceeds;
  // Null unless a test sets it before make, in which case the runtime gets it as the progressive
  // audio feed.
  std::shared_ptr<testing::RecordingMixedOutputSink> feed;
  std::shared_ptr<DirectCaptureRecordingRuntime> runtime;
};

// Tests that already dropped their runtime skip the cancel and go straight to the leak checks.
// Others arrive here after finish, so this also requires that cancel on an ended recording does
// not throw. The runtime has to go before the mixer check, which passes only when the fixture's
// own pointer is the last one left.
void DirectCaptureRecordingRuntimeTest::TearDown() {
  if (runtime) {
    run([&]() -> Task<void> { co_await runtime->cancel(); });
    runtime.reset();
  }
  waitForLeases();
  EXPECT_EQ(freeSlots(), kPoolSlots) << "every pool lease is back";
  // A released runtime's consumers end with their streams: none is left
  // waiting (each holds the mixer until its task is gone).
  EXPECT_TRUE(loop.runUntil([&] { return mixer.use_count() == 1; })) << "a consumer task outlived its runtime";
}


TEST_F(DirectCaptureRecordingRuntimeTest, RecordsBothSourcesInOrderAndFinishesToTheContextsFile) {
  make();
  AudioRecordingInputState state = startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
  EXPECT_EQ(state.inputMode, Mode::microphoneAndSystemAudio);
  EXPECT_EQ(state.microphoneDevice, kUsb);
  EXPECT_TRUE(state.isMicrophoneAvailable && state.isSystemAudioAvailable);
  EXPECT_EQ(state.microphoneGeneration, 1u);
  // The default input is read before system capture and put back after it.
  EXPECT_THAT(log->matching("restore"), ElementsAre("restoreDefaultInput 7"));
  EXPECT_THAT(log->matching("mixer:"), ElementsAre("mixer:setInputMode microphoneAndSystemAudio"));

  for (std::uint32_t tag = 1; tag <= 3; ++tag) microphone("usb")->deliver(tag, pool);
  for (std::uint32_t tag = 11; tag <= 13; ++tag) system->deliver(tag, pool);
  // Nothing waits between the deliveries and this call, so finish itself must see to it that all
  // six queued buffers are mixed before the mixer and the writer are closed.
  AudioRecordingResult result = run([&]() -> Task<AudioRecordingResult> { co_return co_await runtime->finish(); });
  EXPECT_EQ(result.audioURL.fileSystemPath(), "/records/meeting-audio.m4a");
  EXPECT_THAT(log->matching("mixer:append microphone"),
              ElementsAre("mixer:append microphone 1", "mixer:append microphone 2", "mixer:append microphone 3"));
  EXPECT_THAT(log->matching("mixer:append systemAudio"),
              ElementsAre("mixer:append systemAudio 11", "mixer:append systemAudio 12", "mixer:append systemAudio 13"));
  EXPECT_EQ(log->matching("consume").size(), 6u);
  auto all = log->entries();
  // Gives the index of the first equal entry, or all.size() if there is none. The tags of the two
  // sources do not overlap, which keeps each entry unique.
  auto at = [&](const std::string& entry) { return std::find(all.begin(), all.end(), entry) - all.begin(); };
  EXPECT_LT(at("consume microphone 3"), at("mixer:append microphone 3"));
  EXPECT_LT(at("mixer:append systemAudio 13"), at("mixer:finish"));
  EXPECT_LT(at("mixer:finish"), at("writer:finish"));
  EXPECT_EQ(runtime->inputState().inputMode, Mode::none);
  EXPECT_FALSE(runtime->segmentDirectoryURL());
  EXPECT_FALSE(runtime->didCreateManifest());
  // Ended: no capture restarts.
  auto late = failureOf([&]() -> Task<void> { co_await runtime->apply(keep(Mode::none)); });
  EXPECT_THROW(std::rethrow_exception(late), CancellationError);
}

TEST_F(DirectCaptureRecordingRuntimeTest, TheRuntimeHoldsItsSinkWeaklyAndRecordsOnWhenTheSinkIsGone) {
  make();
  startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
  microphone("usb")->deliver(1, pool);
  // Waits until buffer 1 has reached the sink. Only then does the count of one "consume" below
  // show that buffer 2 was mixed without being offered to a sink.
  ASSERT_TRUE(loop.runUntil([&] { return sink->consumedBuffers(AudioInputSource::microphone) == 1; }));

  // The session that owns the runtime goes: nothing keeps it alive, and the
  // runtime mixes on without it.
  std::weak_ptr<testing::FakeAudioRecordingSink> gone = sink;
  sink.reset();
  EXPECT_TRUE(gone.expired()) << "the runtime kept its sink alive";
  microphone("usb")->deliver(2, pool);
  // The change flushes the microphone first; its boundary has no one to reach.
  run([&]() -> Task<void> { co_await runtime->apply(keep(Mode::systemAudioOnly)); });
  EXPECT_EQ(log->matching("consume").size(), 1u);
  EXPECT_THAT(log->matching("mixer:append microphone"),
              ElementsAre("mixer:append microphone 1", "mixer:append microphone 2"));
  EXPECT_TRUE(log->matching("boundary").empty());
  AudioRecordingResult result = run([&]() -> Task<AudioRecordingResult> { co_return co_await runtime->finish(); });
  EXPECT_EQ(result.audioURL.fileSystemPath(), "/records/meeting-audio.m4a");
}

TEST_F(DirectCaptureRecordingRuntimeTest, StartFailures) {
  {
    SCOPED_TRACE("refused microphone");
    refusedMicrophones = {"usb"};
    make();
    auto error = failureOf([&]() -> Task<void> { co_await runtime->start(replace(Mode::microphoneOnly, kUsb), sink); });
    // Only the expected type is caught. Any other error leaves the test body and fails the test,
    // so the catch block needs no counterpart.
    try {
      std::rethrow_exception(error);
    } catch (const RecordingSessionError& e) {
      EXPECT_EQ(e.errorCase(), RecordingSessionError::Case::microphonePermissionDenied);
    }
    EXPECT_EQ(microphone("usb")->running, false) << "left unstarted";
    // The transition ended: a later ending operation does not wait.
    run([&]() -> Task<void> { co_await runtime->cancel(); });
    runtime.reset();
    refusedMicrophones.clear();
  }
  {
    SCOPED_TRACE("writer cannot prepare");
    // The writer's own error has to come out as a session error of the start-failed case that
    // still carries the writer's text.
    writer->failPrepare = true;
    make();
    auto error = failureOf([&]() -> Task<void> { co_await runtime->start(replace(Mode::microphoneOnly, kUsb), sink); });
    try {
      std::rethrow_exception(error);
    } catch (const RecordingSessionError& e) {
      EXPECT_EQ(e.errorCase(), RecordingSessionError::Case::audioRecordingStartFailed);
      EXPECT_EQ(e.text(), "disk full");
    }
    run([&]() -> Task<void> { co_await runtime->cancel(); });
    runtime.reset();
    writer->failPrepare = false;
  }
}

TEST_F(DirectCaptureRecordingRuntimeTest, StartFallsBackAndLeavesOutWhatDoesNotStart) {
  // The first fields set up the fakes and the request; mode and device are what the runtime should
  // report, with a null device when no microphone started. The selected device is usb in every
  // case.
  struct Case {
    const char* name;
    std::set<std::string> failing;
    bool restoreSucceeds;
    Mode requested;
    Mode mode;
    std::optional<std::string> device;
  };
  // In the second case usb fails, then the default built-in, and the catalog's next device,
  // headset, is taken. In the last one all microphones work, but the default input cannot be put
  // back after system capture started, so system audio is dropped and usb records alone.
  const Case cases[] = {
      {"selected microphone fails: system default", {"usb"}, true, Mode::microphoneAndSystemAudio,
       Mode::microphoneAndSystemAudio, "built-in"},
      {"default fails too: next catalog device", {"usb", "built-in"}, true, Mode::microphoneOnly, Mode::microphoneOnly,
       "headset"},
      {"no microphone starts", {"usb", "built-in", "headset"}, true, Mode::microphoneAndSystemAudio,
       Mode::systemAudioOnly, std::nullopt},
      {"default input not restored", {}, false, Mode::microphoneAndSystemAudio, Mode::microphoneOnly, "usb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failingMicrophones = c.failing;
    restoreSucceeds = c.restoreSucceeds;
    log->clear();
    make();
    // The system fake is shared by all cases and its count keeps growing, so the checks use the
    // difference from here.
    const int systemStops = system->stopCount;
    AudioRecordingInputState state = startRecording(replace(c.requested, kUsb));
    EXPECT_EQ(state.inputMode, c.mode);
    EXPECT_EQ(state.microphoneDevice ? std::optional(state.microphoneDevice->uid) : std::nullopt, c.device);
    // Availability is separate from the mode. The second case asks for microphoneOnly and still
    // reports system audio as available, though its gate takes no buffers.
    EXPECT_EQ(state.isSystemAudioAvailable, c.restoreSucceeds);
    EXPECT_EQ(system->stopCount - systemStops, c.restoreSucceeds ? 0 : 1) << "stopped once";
    EXPECT_EQ(runtime->gateForTesting(AudioInputSource::systemAudio)->acceptsBuffers(),
              c.mode == Mode::microphoneAndSystemAudio || c.mode == Mode::systemAudioOnly);
    run([&]() -> Task<void> { co_await runtime->cancel(); });
    // One stop in total on either path: cancel makes it when start kept system audio, and must not
    // repeat it when start already stopped the capture after the failed restore.
    EXPECT_EQ(system->stopCount - systemStops, 1);
    runtime.reset();
  }
}

TEST_F(DirectCaptureRecordingRuntimeTest, SystemAudioOnlyWithADeviceStartsTheMicrophonePaused) {
  make();
  AudioRecordingInputState state = startRecording(replace(Mode::systemAudioOnly, kUsb));
  EXPECT_EQ(state.inputMode, Mode::systemAudioOnly);
  // The capture is brought up fully and then paused, so it counts as started while its gate stays
  // shut and no microphone buffer enters the mix.
  EXPECT_THAT(log->matching("usb:"), ElementsAre("usb:authorize", "usb:start", "usb:pause"));
  EXPECT_FALSE(runtime->gateForTesting(AudioInputSource::microphone)->acceptsBuffers());
  EXPECT_TRUE(runtime->gateForTesting(AudioInputSource::systemAudio)->acceptsBuffers());
}

TEST_F(DirectCaptureRecordingRuntimeTest, BuffersQueuedBeforeAChangeAreMixedBeforeTheModeSwitches) {
  make();
  startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
  log->clear();
  for (std::uint32_t tag = 1; tag <= 20; ++tag) microphone("usb")->deliver(tag, pool);
  // The modulo leaves 31 to 40 unchanged, so the last system buffer is logged with tag 40, as
  // expected below.
  for (std::uint32_t tag = 31; tag <= 40; ++tag) system->deliver(tag % 64, pool);
  // Called with no wait after the deliveries. The change has to flush both sources before it tells
  // the mixer, or late buffers would be mixed under a mode that leaves them out.
  AudioRecordingInputState paused = apply(keep(Mode::none));
  EXPECT_EQ(paused.inputMode, Mode::none);
  auto all = log->entries();
  auto at = [&](const std::string& entry) { return std::find(all.begin(), all.end(), entry) - all.begin(); };
  const auto modeSwitch = at("mixer:setInputMode none");
  // A missing entry gives all.size(), which would let the two order checks below pass for nothing.
  // This makes sure that the switch was logged.
  ASSERT_LT(modeSwitch, static_cast<long>(all.size()));
  // The 20 microphone and 10 system buffers together; none may be lost to the pause.
  EXPECT_EQ(log->matching("mixer:append").size(), 30u);
  EXPECT_LT(at("mixer:append microphone 20"), modeSwitch);
  EXPECT_LT(at("mixer:append systemAudio 40"), modeSwitch);
  EXPECT_THAT(log->matching("boundary"), ElementsAre("boundary microphone", "boundary systemAudio"));
  EXPECT_THAT(log->matching("usb:resume"), IsEmpty());
  EXPECT_FALSE(runtime->gateForTesting(AudioInputSource::microphone)->acceptsBuffers());

  log->clear();
  AudioRecordingInputState resumed = apply(keep(Mode::microphoneAndSystemAudio));
  EXPECT_EQ(resumed.inputMode, Mode::microphoneAndSystemAudio);
  EXPECT_THAT(log->matching("usb:resume"), ElementsAre("usb:resume"));
  EXPECT_THAT(log->matching("system:resume"), ElementsAre("system:resume"));
  EXPECT_TRUE(runtime->gateForTesting(AudioInputSource::microphone)->acceptsBuffers());
  EXPECT_TRUE(runtime->gateForTesting(AudioInputSource::systemAudio)->acceptsBuffers());

  // The same thing again changes nothing and pauses nothing.
  log->clear();
  apply(keep(Mode::microphoneAndSystemAudio));
  EXPECT_THAT(log->matching("usb:pause"), IsEmpty());
  // Naming the current device asks for access first, then drops the new capture.
  apply(replace(Mode::microphoneAndSystemAudio, kUsb));
  EXPECT_THAT(log->matching("usb:"), ElementsAre("usb:authorize"));
}

TEST_F(DirectCaptureRecordingRuntimeTest, FailedChangesRollBack) {
  struct Case {
    const char* name;
    // Runs after the recording has started, so the start succeeds and only the change and its
    // rollback meet the failure.
    std::function<void(DirectCaptureRecordingRuntimeTest&)> arrange;
    AudioRecordingInputConfiguration change;
    Mode mode;
    std::optional<std::string> device;
    // The message of what made the change fail, even if the rollback fails as well: with headset
    // and usb both failing, the caller still sees the headset's error.
    std::string error;
    bool fatal;
  };
  // In the second case usb is already recording when it is set to fail, so it is the attempt to
  // bring it back that fails, and the mode shrinks to systemAudioOnly. In the last case the mixer
  // refuses both the new mode and the old one. No mode is left to fall back on, so the state
  // becomes none and the failure fatal, although usb stays the named device.
  const Case cases[] = {
      {"new device does not start",
       [](auto& t) { t.failingMicrophones = {"headset"}; },
       replace(Mode::microphoneAndSystemAudio, kHeadset), Mode::microphoneAndSystemAudio, "usb",
       "headset does not start", false},
      {"neither new nor previous device starts",
       [](auto& t) { t.failingMicrophones = {"headset", "usb"}; },
       replace(Mode::microphoneAndSystemAudio, kHeadset), Mode::systemAudioOnly, std::nullopt,
       "headset does not start", false},
      {"mixer refuses the new mode",
       [](auto& t) { t.mixer->failingModes = {Mode::microphoneOnly}; },
       keep(Mode::microphoneOnly), Mode::microphoneAndSystemAudio, "usb", "mixer refuses microphoneOnly", false},
      // The rollback brings the previous device back.
      {"no device for a mode with the microphone", [](auto&) {},
       replace(Mode::microphoneAndSystemAudio, std::nullopt), Mode::microphoneAndSystemAudio, "usb",
       "Audio source is unavailable: microphone", false},
      {"restore mode refused too",
       [](auto& t) { t.mixer->failingModes = {Mode::microphoneOnly, Mode::microphoneAndSystemAudio}; },
       keep(Mode::microphoneOnly), Mode::none, "usb", "mixer refuses microphoneOnly", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failingMicrophones.clear();
    mixer->failingModes.clear();
    sink->clearEvents();
    make();
    startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
    c.arrange(*this);
    auto error = failureOf([&]() -> Task<void> { co_await runtime->apply(c.change); });
    ASSERT_TRUE(error);
    EXPECT_EQ(messageOf(error), c.error);
    AudioRecordingInputState state = runtime->inputState();
    EXPECT_EQ(state.inputMode, c.mode);
    EXPECT_EQ(state.microphoneDevice ? std::optional(state.microphoneDevice->uid) : std::nullopt, c.device);
    EXPECT_EQ(runtime->currentFatalError().has_value(), c.fatal);
    // Events may still be queued when apply has thrown, so the loop runs dry before the fatal ones
    // are counted.
    loop.runUntilIdle();
    const std::vector<std::string> seen = events();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& e) { return e.rfind("fatal", 0) == 0; }),
              c.fatal ? 1 : 0);
    mixer->failingModes.clear();
    run([&]() -> Task<void> { co_await runtime->cancel(); });
    runtime.reset();
  }
}

TEST_F(DirectCaptureRecordingRuntimeTest, ACaptureThatDoesNotResumeInTheRollbackGrowsTheChain) {
  make();
  startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
  // Both sources are paused for mode none, the mixer refuses it, and the rollback resumes them.
  // The microphone returns but system audio does not, so the recording goes on as microphoneOnly.
  mixer->failingModes = {Mode::none};
  system->failResume = true;  // the rollback cannot bring system audio back
  auto error = failureOf([&]() -> Task<void> { co_await runtime->apply(keep(Mode::none)); });
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const AudioRecordingSourceFailure& failure) {
    EXPECT_EQ(failure.source(), AudioInputSource::systemAudio);
    EXPECT_EQ(messageOf(failure.underlyingError()), "system does not resume");
    // The chain keeps the order of events: the mixer's refusal came first, the failed resume is
    // added to it, and the message joins the two with a line break.
    EXPECT_EQ(messageOf(failure.precedingError()), "mixer refuses none");
    EXPECT_EQ(messageOf(error), "mixer refuses none\nsystem does not resume");
  }
  EXPECT_EQ(runtime->inputState().inputMode, Mode::microphoneOnly);
  // The first entry is from start, the second is the refused call, and the third is the rollback.
  // It asks for microphoneOnly, not the old mode, because system audio did not resume.
  EXPECT_THAT(log->matching("mixer:setInputMode"),
              ElementsAre("mixer:setInputMode microphoneAndSystemAudio", "mixer:setInputMode none",
                          "mixer:setInputMode microphoneOnly"));
  EXPECT_TRUE(runtime->gateForTesting(AudioInputSource::microphone)->acceptsBuffers());
  EXPECT_FALSE(runtime->gateForTesting(AudioInputSource::systemAudio)->acceptsBuffers());
  // Not fatal, unlike the last case of FailedChangesRollBack, since the mixer accepted the reduced
  // mode.
  EXPECT_FALSE(runtime->currentFatalError());
}

TEST_F(DirectCaptureRecordingRuntimeTest, SecondMixerFailureChangesNothingAndFinishDiscards) {
  make();
  startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
  // The other test sets 0 to make the very first append fail, so 2 lets two appends through,
  // counted over both sources. Both sources have buffers queued, so each can run into a failure,
  // yet only one fatal event may go out.
  mixer->failAppendsFrom = 2;
  for (std::uint32_t tag = 1; tag <= 4; ++tag) microphone("usb")->deliver(tag, pool);
  for (std::uint32_t tag = 11; tag <= 14; ++tag) system->deliver(tag, pool);
  auto error = failureOf([&]() -> Task<void> { co_await runtime->finish(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(messageOf(error), "mixer append failed");
  EXPECT_EQ(runtime->currentFatalError(), AudioRecordingFailure("mixer append failed"));
  loop.runUntilIdle();
  EXPECT_THAT(events(), ElementsAre("fatal mixer append failed"));
  EXPECT_THAT(log->matching("writer:"), ElementsAre("writer:prepare", "writer:discard"));
  // An upper bound, because the two sources may take turns in any order. If the microphone appends
  // first, buffers 1 and 2 are mixed, 3 is consumed and fails, and 4 is not consumed.
  EXPECT_LE(log->matching("consume microphone").size(), 3u) << "a failed source consumes no more";
  // finish has ended the recording although it threw, so the runtime can go without a cancel.
  runtime.reset();
}

TEST_F(DirectCaptureRecordingRuntimeTest, EndingAfterAFatalFailure) {
  for (bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "cancel");
    log->clear();
    // Set before make, which copies the pointer into the runtime's context.
    feed = std::make_shared<testing::RecordingMixedOutputSink>(log);
    make();
    startRecording(replace(Mode::microphoneOnly, kUsb));
    mixer->failAppendsFrom = 0;
    microphone("usb")->deliver(1, pool);
    // There is no wait after the delivery, so the error expected from abort also shows that the
    // queued buffer is handled before the recording ends.
    auto error = failureOf([&]() -> Task<void> {
      if (abort) {
        co_await runtime->abortUnacceptedCapture();
      } else {
        co_await runtime->cancel();
      }
    });
    // The two endings differ here: abort throws the fatal error to its caller, while cancel
    // returns normally. Both discard the file.
    EXPECT_EQ(error != nullptr, abort);
    if (error) {
      EXPECT_EQ(messageOf(error), "mixer append failed");
    }
    EXPECT_THAT(log->matching("writer:"), ElementsAre("writer:prepare", "writer:discard"));
    EXPECT_THAT(log->matching("mixer:detach"), ElementsAre("mixer:detach"));
    // The double mixer does not pass the detach on: only abort detaches the
    // feed itself.
    EXPECT_EQ(log->matching("feed:detach").size(), abort ? 1u : 0u);
    runtime.reset();
    feed.reset();
    // The mixer lives on into the next round, whose start and first append must begin without this
    // failure.
    mixer->failAppendsFrom.reset();
  }
}

TEST_F(DirectCaptureRecordingRuntimeTest, InterruptionDuringATransitionWaitsForIt) {
  make();
  startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
  log->clear();
  mixer->holdNextSetInputMode = true;
  std::atomic<bool> applied{false};
  // Spawned, not passed to run: run would drive the loop until apply ended, and apply cannot end
  // while the mixer holds its call.
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await runtime->apply(keep(Mode::microphoneOnly));
    applied = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return mixer->isHoldingCall(); }));
  microphone("usb")->interrupt();
  // Makes sure that the interruption has reached the runtime and gone as far as it can. Without
  // this, the empty checks below could pass only because it had not arrived yet.
  drainSource(AudioInputSource::microphone);
  EXPECT_THAT(log->matching("processed"), IsEmpty()) << "handled only after the change ended";
  EXPECT_THAT(log->matching("usb:stop"), IsEmpty());
  mixer->releaseHeldCall();
  ASSERT_TRUE(loop.runUntil([&] { return applied.load(); }));
  waitForLog("processed microphone");
  // The order shows that the change finished first and the microphone was recovered afterwards, in
  // the new mode.
  EXPECT_THAT(log->matching("mixer:"), ElementsAre("mixer:setInputMode microphoneOnly", "mixer:resetMicrophone"));
  // The lost device is still listed: the first loss returns to it.
  EXPECT_THAT(events(), ElementsAre("sourceChanged recovered microphone mode=microphoneOnly"));
  EXPECT_EQ(runtime->inputState().microphoneDevice, kUsb);
  EXPECT_EQ(runtime->inputState().inputMode, Mode::microphoneOnly);
}

TEST_F(DirectCaptureRecordingRuntimeTest, MicrophoneLoss) {
  {
    SCOPED_TRACE("the same device back: recovered once, later losses fall back");
    make();
    startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
    microphone("usb")->interrupt();
    waitForLog("processed microphone");
    EXPECT_EQ(runtime->inputState().microphoneDevice, kUsb);
    // usb has used up its one return, so this loss goes to the system default, built-in, even
    // though usb is still listed and would start.
    microphone("usb")->interrupt();
    waitForLog("processed microphone", 2);
    EXPECT_THAT(events(), ElementsAre("sourceChanged recovered microphone mode=microphoneAndSystemAudio",
                                    "sourceChanged microphoneFallback built-in mode=microphoneAndSystemAudio"));
    EXPECT_THAT(log->matching("boundary"), ElementsAre("boundary microphone", "boundary microphone"));
    run([&]() -> Task<void> { co_await runtime->cancel(); });
    runtime.reset();
  }
  {
    SCOPED_TRACE("a report of a replaced capture is ignored");
    log->clear();
    sink->clearEvents();
    make();
    startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
    auto old = microphone("usb");
    apply(replace(Mode::microphoneAndSystemAudio, kHeadset));
    old->interrupt();  // its handler still names its own token
    // An ignored report is still logged as processed, which gives the test something to wait for
    // before it checks that no event was sent.
    waitForLog("processed microphone");
    EXPECT_THAT(events(), IsEmpty());
    EXPECT_EQ(runtime->inputState().microphoneDevice, kHeadset);
    run([&]() -> Task<void> { co_await runtime->cancel(); });
    runtime.reset();
  }
  {
    SCOPED_TRACE("a replaced microphone may return once more");
    log->clear();
    sink->clearEvents();
    make();
    startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
    microphone("usb")->interrupt();
    waitForLog("processed microphone");
    // Choosing a device through apply gives it a return of its own. usb spent its return above,
    // yet headset's first loss comes back to headset and does not fall back to built-in.
    apply(replace(Mode::microphoneAndSystemAudio, kHeadset));
    microphone("headset")->interrupt();
    waitForLog("processed microphone", 2);
    EXPECT_THAT(events(), ElementsAre("sourceChanged recovered microphone mode=microphoneAndSystemAudio",
                                    "sourceChanged recovered microphone mode=microphoneAndSystemAudio"));
    EXPECT_EQ(runtime->inputState().microphoneDevice, kHeadset);
    run([&]() -> Task<void> { co_await runtime->cancel(); });
    runtime.reset();
  }
  {
    SCOPED_TRACE("nothing starts: the microphone leaves the mode");
    log->clear();
    sink->clearEvents();
    make();
    startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
    // Set once usb is recording, so the return to usb and both fallbacks fail and system audio is
    // left to record alone.
    failingMicrophones = {"usb", "built-in", "headset"};
    microphone("usb")->interrupt();
    waitForLog("processed microphone");
    EXPECT_THAT(events(), ElementsAre("sourceChanged unavailable microphone mode=systemAudioOnly"));
    EXPECT_FALSE(runtime->inputState().isMicrophoneAvailable);
    EXPECT_THAT(log->matching("mixer:setInputMode"),
                ElementsAre("mixer:setInputMode microphoneAndSystemAudio", "mixer:setInputMode systemAudioOnly"));
  }
}

TEST_F(DirectCaptureRecordingRuntimeTest, HealthRecovery) {
  make();
  startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
  const std::uint64_t before = system->captureGeneration();
  // Names a generation the capture does not have, so it must start no recovery: only the
  // structuralEvent report below shows up in the events.
  system->reportHealth(SystemAudioCaptureHealthEvent::recoveryRequested(Reason::callbackTimeout, before + 5));
  system->reportHealth(SystemAudioCaptureHealthEvent::recoveryRequested(Reason::structuralEvent, before));
  // The waits in this test ask for 1, 2, 4 and 5 entries, which counts only the reports that carry
  // the capture's current generation.
  waitForLog("healthHandled");
  EXPECT_THAT(events(), ElementsAre("recovery started structuralEvent", "recovery recovered"));
  EXPECT_EQ(system->captureGeneration(), before + 1);
  EXPECT_THAT(log->matching("system:restart"), ElementsAre("system:restart 0 paused"));
  // Once for start and once for the restart, since each brings up system capture and the default
  // input has to be put back after it.
  EXPECT_THAT(log->matching("restore"), ElementsAre("restoreDefaultInput 7", "restoreDefaultInput 7"));
  EXPECT_THAT(log->matching("mixer:discontinuity"), ElementsAre("mixer:discontinuity"));
  // Buffers flow again under the new generation.
  system->deliver(9, pool);
  waitForLog("mixer:append systemAudio 9");
  EXPECT_THAT(log->matching("mixer:append systemAudio"), ElementsAre("mixer:append systemAudio 9"));

  // A signal of the new generation is reported; one of the old is not.
  sink->clearEvents();
  system->reportHealth(SystemAudioCaptureHealthEvent::signalUnconfirmed(before));
  system->reportHealth(SystemAudioCaptureHealthEvent::signalUnconfirmed(before + 1));
  waitForLog("healthHandled", 2);
  EXPECT_THAT(events(), ElementsAre("recovery unconfirmed"));

  // The default input cannot be put back: the recovery fails and system
  // audio is given up.
  sink->clearEvents();
  restoreSucceeds = false;
  // The signal was last reported as unconfirmed, so this confirmation is sent on as "recovery
  // recovered" before the next request starts a recovery.
  system->reportHealth(SystemAudioCaptureHealthEvent::signalConfirmed(before + 1));
  system->reportHealth(SystemAudioCaptureHealthEvent::recoveryRequested(Reason::exactZeroBuffers, before + 1));
  waitForLog("healthHandled", 4);
  EXPECT_THAT(events(), ElementsAre("recovery recovered", "recovery started exactZeroBuffers", "recovery unavailable"));
  EXPECT_EQ(runtime->inputState().inputMode, Mode::microphoneOnly);
  EXPECT_FALSE(runtime->inputState().isSystemAudioAvailable);
  // Unconfirmed while unavailable sends nothing.
  sink->clearEvents();
  // Uses the capture's present generation, so the report is not dropped as stale: it is the lost
  // system audio that keeps it silent.
  system->reportHealth(SystemAudioCaptureHealthEvent::signalUnconfirmed(system->captureGeneration()));
  waitForLog("healthHandled", 5);
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(DirectCaptureRecordingRuntimeTest, ResumeAfterTheOutputChangedWhilePausedRebuildsFirst) {
  // The monitor's callback does nothing, so no health report reaches the runtime. It has to find
  // the recorded structural event in the monitor when it resumes.
  system->monitor = SystemAudioCaptureHealthMonitor::make(
      0, SystemAudioCaptureHealthState::Configuration::standard(), [] { return HealthInstant{}; }, false, nullptr,
      SystemAudioCaptureHealthMonitor::systemTimerClock(), [](const SystemAudioCaptureHealthEvent&) {});
  make();
  startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
  apply(keep(Mode::microphoneOnly));
  system->monitor->pauseLiveness();
  system->monitor->recordStructuralEvent(0);
  log->clear();
  AudioRecordingInputState state = apply(keep(Mode::microphoneAndSystemAudio));
  EXPECT_EQ(state.inputMode, Mode::microphoneAndSystemAudio);
  EXPECT_THAT(events(), ElementsAre("recovery started structuralEvent", "recovery recovered"));
  // The rebuild comes first and leaves the capture paused; the resume then acts on the new
  // capture, so no audio is taken from the outdated one.
  EXPECT_THAT(log->matching("system:"), ElementsAre("system:restart 0 paused", "system:resume"));
  EXPECT_EQ(system->captureGeneration(), 1u);
  EXPECT_TRUE(runtime->gateForTesting(AudioInputSource::systemAudio)->acceptsBuffers());
  system->monitor->invalidate();
}

TEST_F(DirectCaptureRecordingRuntimeTest, ManualRecovery) {
  make();
  startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
  // The argument is the mode to end in, not the source to recover. The capture is rebuilt here
  // even though the requested mode does not use it.
  AudioRecordingInputState state =
      run([&]() -> Task<AudioRecordingInputState> { co_return co_await runtime->recoverSystemAudio(Mode::microphoneOnly); });
  EXPECT_EQ(state.inputMode, Mode::microphoneOnly);
  EXPECT_THAT(events(), ElementsAre("recovery started manualRetry", "recovery recovered"));
  EXPECT_THAT(log->matching("system:restart"), ElementsAre("system:restart 0 paused"));
  EXPECT_THAT(log->matching("system:resume"), IsEmpty()) << "left paused: the mode leaves it out";

  sink->clearEvents();
  // A failed manual recovery is reported twice, as an event to the sink and as an error to the
  // caller, and system audio then counts as unavailable.
  system->failRestart = true;
  auto error = failureOf([&]() -> Task<void> { co_await runtime->recoverSystemAudio(Mode::microphoneAndSystemAudio); });
  ASSERT_TRUE(error);
  EXPECT_EQ(messageOf(error), "system does not restart");
  EXPECT_THAT(events(), ElementsAre("recovery started manualRetry", "recovery unavailable"));
  EXPECT_FALSE(runtime->inputState().isSystemAudioAvailable);
}

TEST_F(DirectCaptureRecordingRuntimeTest, ManualRecoveryNeedsARecoverableSystemCapture) {
  // Must come before make, which hands the pointer to the runtime. The refused recovery may not
  // disturb the microphone recording that is under way.
  system = nullptr;
  make();
  startRecording(replace(Mode::microphoneOnly, kUsb));
  auto error = failureOf([&]() -> Task<void> { co_await runtime->recoverSystemAudio(Mode::microphoneAndSystemAudio); });
  ASSERT_TRUE(error);
  EXPECT_EQ(messageOf(error), "System audio recovery is unavailable");
  EXPECT_EQ(runtime->inputState().inputMode, Mode::microphoneOnly);
}

TEST_F(DirectCaptureRecordingRuntimeTest, ReleasedWhileRecordingStopsEveryCapture) {
  make();
  startRecording(replace(Mode::microphoneAndSystemAudio, kUsb));
  auto usb = microphone("usb");
  microphone("usb")->deliver(1, pool);
  // Lets buffer 1 be handled first, so its lease is already back when the runtime goes.
  waitForLeases();
  // No cancel comes before this, and the loop does not run again before the checks, so releasing
  // the runtime must itself stop both captures, once each. TearDown then finds no runtime and
  // checks that the consumers ended as well.
  runtime.reset();
  EXPECT_EQ(usb->stopCount, 1);
  EXPECT_EQ(system->stopCount, 1);
}

}  // namespace
}  // namespace korvello
