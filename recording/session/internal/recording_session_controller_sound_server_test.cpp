// The controller driving the direct-capture runtime on a private sound
// server: mute, unmute, pause and resume reach the runtime, the input-control
// state follows, the level of the record rises while speech plays into
// the virtual microphone, and "System Default" follows a default input that
// goes away and comes back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "audio/capture/direct_microphone_capture_service.h"
#include "audio/capture/microphone_capture_making.h"
#include "audio/capture/microphone_device_catalog.h"
#include "audio/capture/selected_microphone_device_loss_monitor.h"
#include "audio/capture/system_audio_capture_service.h"
#include "audio/mixing/audio_converter_streaming_aac_writer.h"
#include "audio/mixing/production_audio_converter_streaming_aac_backend.h"
#include "audio/mixing/stereo_audio_mixer.h"
#include "audio/runtime/direct_capture_recording_runtime.h"
#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "platform/audio/microphone_authorization.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/audio/production_direct_capture_backend.h"
#include "platform/audio/production_system_audio_tap_backend.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/test_record.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using namespace std::chrono_literals;
using Mode = RecordingInputMode;
using testing::PrivatePulseAudioServer;

// Tests drive a real controller and runtime against a PulseAudio server of their own. SetUp gives
// it one null sink and one pipe source and waits until the catalog lists the microphone;
// startRecording then builds the runtime, starts it and places the session in the controller.
// Commands enter through the controller, and outcomes are read back from its input-control state,
// the session and the runtime. Sound enters as samples written to the pipe source by a second
// thread, while the test thread turns the main loop on which the controller's work runs.
std::shared_ptr<DirectMicrophoneDeviceQuery> queryOn(const PrivatePulseAudioServer& server) {
  return std::make_shared<DirectMicrophoneDeviceQuery>(
      std::make_shared<ProductionAudioDeviceBackend>(server.serverAddress()), MainActor::executor());
}

// The catalog is made in SetUp, after the controller; the controller
// reaches it through this.
class CatalogRelay final : public MicrophoneDeviceProviding {
public:
  // These forward without a null check, so nothing may ask for devices between the fixture's
  // construction and the assignment in SetUp.
  const std::vector<MicrophoneDevice>& devices() const override { return catalog->devices(); }
  void refresh() override { catalog->refresh(); }
  std::optional<MicrophoneDevice> systemDefaultDevice() const override { return catalog->systemDefaultDevice(); }
  // Once set, it is the same catalog the runtime gets in makeRuntime, so controller and runtime
  // see one list of devices.
  std::shared_ptr<MicrophoneDeviceCatalog> catalog;
};

// Lets the harness be built in a member initializer; dependencies other than the device provider
// keep their defaults.
RecordingSessionDependencies relayed(std::shared_ptr<CatalogRelay> relay) {
  RecordingSessionDependencies dependencies;
  dependencies.microphoneDevices = std::move(relay);
  return dependencies;
}

class RecordingSessionControllerSoundServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The system-audio half of the capture needs an output to tap, and a null sink gives one
    // without sound hardware.
    server.addNullSink("speakers", "Speakers", 48000, 2);
    server.setDefaultSink("speakers");
    mic = server.addPipeSource("usb-mic", "USB Mic", 48000, 1, {"device.bus=usb"});
    server.setDefaultSource("usb-mic");
    catalog = std::make_shared<MicrophoneDeviceCatalog>(queryOn(server));
    relay->catalog = catalog;
    // The query answers through the loop, and the list and the default are waited for together. A
    // count of 1 also means that the monitor source PulseAudio adds for the null sink is not
    // listed as a microphone.
    ASSERT_TRUE(loop.runUntil([&] { return catalog->devices().size() == 1 && catalog->systemDefaultDevice(); }));
    // A copy taken while it is the sole device, so it still names the first microphone after the
    // catalog changes.
    usb = catalog->devices()[0];
    recordings = joinPath(server.directory(), "records");
    ::mkdir(recordings.c_str(), 0700);
  }

  void TearDown() override {
    // Null when a test ended before startRecording made a session; there is no engine to cancel
    // then.
    if (session) {
      // The engine is cancelled before the harness shuts down, and the task holds its own
      // reference to it across the suspension.
      std::shared_ptr<AudioRecordingRuntime> engine = session->engine;
      EXPECT_FALSE(testing::runOnMainActor(loop, [engine]() -> Task<void> { co_await engine->cancel(); }));
    }
    h.shutDown();
  }

  // Microphone, system audio and catalog all use the private server's address, so no device of the
  // machine takes part.
  std::shared_ptr<DirectCaptureRecordingRuntime> makeRuntime() {
    DirectCaptureRecordingRuntime::Parts parts;
    parts.context.recordID = recordID;
    parts.context.audioURL = FileURL::file(joinPath(recordings, "meeting.m4a"));
    parts.microphoneDevices = catalog;
    parts.microphones = std::make_shared<DirectMicrophoneCaptures>(server.serverAddress());
    parts.systemCapture = std::make_shared<SystemAudioCaptureService>(
        std::make_shared<ProductionSystemAudioTapBackend>(server.serverAddress()));
    // One writer goes to both the mixer and the runtime, so the mixed sound lands in the file
    // named by audioURL.
    auto writer = std::make_shared<AudioConverterStreamingAACWriter>(
        parts.context.audioURL, std::make_unique<ProductionAudioConverterStreamingAACBackend>());
    parts.writer = writer;
    parts.mixer = std::make_shared<StereoAudioMixer>(writer);
    return DirectCaptureRecordingRuntime::make(std::move(parts));
  }

  // Starts capture and places the session as the runtime start does; the
  // captured buffers reach the session's meter.
  void startRecording(std::optional<MicrophoneSelection> selection = std::nullopt) {
    auto runtime = makeRuntime();
    // Without an argument the session is tied to the USB microphone by choice, not to the default.
    // The empty input state is replaced below once the runtime has reported its own.
    session = h.makeSession(testing::makeTestRecord(recordID, "Weekly"), runtime, AudioRecordingInputState{},
                            selection.value_or(MicrophoneSelection::device(usb.uid, usb.name)));
    AudioRecordingInputState state;
    // Capture starts on the USB microphone even for a "System Default" selection, which fits
    // because it is still the default input at that moment.
    AudioRecordingInputConfiguration both{Mode::microphoneAndSystemAudio, AudioRecordingInputConfiguration::Replace{usb}};
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      state = co_await runtime->start(both, session);
    }));
    ASSERT_EQ(state.inputMode, Mode::microphoneAndSystemAudio);
    session->audioState = state;
    // Kept apart from audioState because the two part ways on a pause: the runtime goes to none
    // while the session keeps the mode to resume.
    session->inputMode = state.inputMode;
    session->pauseReason.reset();
    session->duration = RecordingSessionDuration::started(h.clock.now(), false);
    // Comes last, so the controller receives a session whose state, mode and duration are already
    // filled in.
    h.activate(session);
  }

  // Returns once the command has run to its end, so callers can check the state at once without
  // waiting.
  void apply(RecordingInputControl command) {
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await ControllerAccess::applyInputControl(*h.controller, command, recordID);
    }));
  }

  // Empty when the controller has no state for the record, so the waiting conditions test it
  // before reading a field.
  std::optional<RecordingInputControlState> inputState() { return h.controller->inputControlState(recordID); }

  // The speech, as 48 kHz mono samples.
  std::vector<std::int16_t> speechSamples(const std::string& text) {
    const std::string wav = joinPath(server.directory(), "speech.wav");
    PrivatePulseAudioServer::runProgram({"espeak-ng", "-w", wav, text});
    // The synthesizer picks its own sample rate, so sox converts to the format of the pipe source.
    // -D turns dithering off, which keeps random noise out of the samples.
    const std::string raw = PrivatePulseAudioServer::runProgram(
        {"sox", "-D", wav, "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", "-L", "-t", "raw", "-"});
    // Two bytes make one sample: 96000 bytes give 48000 samples, one second of speech.
    std::vector<std::int16_t> speech(raw.size() / 2);
    std::memcpy(speech.data(), raw.data(), speech.size() * 2);
    return speech;
  }

  // The loudest level the record shows while `speech` plays into the microphone.
  double loudestWhilePlaying(const std::vector<std::int16_t>& speech) {
    // Written by the speaker thread and read by the test thread, hence atomic.
    std::atomic<bool> played{false};
    std::thread speaker([&] {
      // 480 samples are 10 ms at 48 kHz, matching the pause after each write.
      const std::size_t step = 480;
      // Deadlines are counted from this start, not from the end of each write, so a slow write
      // does not stretch the whole clip.
      auto next = std::chrono::steady_clock::now();
      for (std::size_t at = 0; at < speech.size(); at += step) {
        // The last piece may be shorter: 1000 samples go out as 480, 480 and 40.
        server.writeToPipeSource(mic, std::span(speech).subspan(at, std::min(step, speech.size() - at)));
        next += 10ms;
        std::this_thread::sleep_until(next);  // pacing the signal, not waiting for our code
      }
      played = true;
    });
    // The level is asked for on this thread, since level() turns the main loop; only the writing
    // happens elsewhere.
    double loudest = 0;
    while (!played) loudest = std::max(loudest, level());
    // The thread uses speech and played by reference, so it must end before this function returns.
    speaker.join();
    return loudest;
  }

  double level() {
    // The optional tells "not answered yet" from a true level of 0.
    std::optional<double> value;
    spawn(TaskPriority::medium, MainActor::executor(),
          [&]() -> Task<void> { value = co_await h.controller->audioLevel(recordID); });
    // A failed expectation does not return early, so loudestWhilePlaying still reaches its join.
    EXPECT_TRUE(loop.runUntil([&] { return value.has_value(); }));
    return value.value_or(0);
  }

  // Members are built in this order and destroyed in reverse. The harness takes loop, relay and
  // meterClock, so they stand before it; the session goes first and the loop last.
  TestMainLoop loop;
  std::shared_ptr<CatalogRelay> relay = std::make_shared<CatalogRelay>();
  PrivatePulseAudioServer server;
  PrivatePulseAudioServer::PipeSource mic;
  std::shared_ptr<MicrophoneDeviceCatalog> catalog;
  MicrophoneDevice usb;
  std::string recordings;
  // The meter runs on real time because the speech is played in real time, while the recording's
  // duration uses the harness's own clock.
  SystemMonotonicClock meterClock;
  testing::RecordingSessionControllerHarness h{loop, relayed(relay), &meterClock};
  const Uuid recordID = Uuid::random();
  std::shared_ptr<ActiveRecordingRuntime> session;
};

TEST_F(RecordingSessionControllerSoundServerTest, InputControlsReachTheRuntimeAndTheStateFollows) {
  startRecording();
  struct Step {
    std::string name;
    RecordingInputControl command;
    Mode runtimeMode;
    Mode sessionMode;
    // Stays false on a pause: a paused microphone does not count as muted.
    bool microphoneMuted;
    std::optional<RecordingPauseReason> pause;
  };
  // The steps build on one another: unmute undoes the mute before it, and resume needs the pause.
  // Reordering them changes the expected values.
  const std::vector<Step> steps = {
      {"mute microphone", RecordingInputControl::setMuted(true, AudioInputSource::microphone), Mode::systemAudioOnly,
       Mode::systemAudioOnly, true, std::nullopt},
      {"unmute microphone", RecordingInputControl::setMuted(false, AudioInputSource::microphone),
       Mode::microphoneAndSystemAudio, Mode::microphoneAndSystemAudio, false, std::nullopt},
      {"pause", RecordingInputControl::pause(), Mode::none, Mode::microphoneAndSystemAudio, false,
       RecordingPauseReason::manual},
      {"resume", RecordingInputControl::resume(), Mode::microphoneAndSystemAudio, Mode::microphoneAndSystemAudio,
       false, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    apply(step.command);
    // Only the pause makes the two modes differ: the runtime reports none while the session still
    // says microphoneAndSystemAudio.
    EXPECT_EQ(session->engine->inputState().inputMode, step.runtimeMode);
    auto state = h.controller->inputControlState(recordID);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->inputMode, step.sessionMode);
    EXPECT_EQ(state->microphoneMuted, step.microphoneMuted);
    EXPECT_EQ(state->pauseReason, step.pause);
    // Muting and pausing do not make the controller forget which microphone is in use.
    EXPECT_EQ(state->activeMicrophoneUID, usb.uid);
    EXPECT_FALSE(state->isTransitioning);
  }
}

TEST_F(RecordingSessionControllerSoundServerTest, LevelRisesWhileSpeechPlaysIntoTheMicrophone) {
  // Synthesized before the start, so the time the two programs take is not part of the recording.
  const std::vector<std::int16_t> speech = speechSamples("Good morning everybody, let us begin the review.");
  startRecording();
  const double before = level();
  const double loudest = loudestWhilePlaying(speech);
  // The rise is checked apart from the two fixed bounds: a start at 0.03 would need more than
  // 0.07.
  EXPECT_LT(before, 0.01);
  EXPECT_GT(loudest, 0.05);
  EXPECT_GT(loudest, before + 0.04);
}

// A headset unplugged and plugged in again mid-meeting: the default input
// goes, comes back under a new device number and is made the default again.
// "System Default" records it again within two seconds, without the menu.
TEST_F(RecordingSessionControllerSoundServerTest, SystemDefaultRecordsTheDefaultInputAgainWhenItComesBack) {
  const std::vector<std::int16_t> speech = speechSamples("The second half of the meeting is about the budget.");
  startRecording(MicrophoneSelection::systemDefault());
  // Unloading the module removes the source from the server, which stands for pulling the plug.
  server.unloadModule(mic.module);
  ASSERT_TRUE(loop.runUntil([&] { return inputState() && !inputState()->isMicrophoneAvailable; }, 20s));

  // The new source has its own module and pipe, so mic must be replaced or later speech would go
  // to the old one.
  mic = server.addPipeSource("usb-mic", "USB Mic", 48000, 1, {"device.bus=usb"});
  server.setDefaultSource("usb-mic");
  const auto madeDefault = std::chrono::steady_clock::now();
  // Ten seconds is the limit for coming back at all; the two-second rule is checked separately
  // below, so a late recovery and a missing one fail differently.
  ASSERT_TRUE(loop.runUntil(
      [&] {
        // One snapshot serves both conditions, so they describe the same moment.
        const auto state = inputState();
        return state && state->isMicrophoneAvailable && !state->isTransitioning;
      },
      10s))
      << "the microphone stays lost";
  EXPECT_LT(std::chrono::steady_clock::now() - madeDefault, 2s);
  const auto state = inputState();
  ASSERT_TRUE(catalog->systemDefaultDevice());
  EXPECT_EQ(state->activeMicrophoneUID, catalog->systemDefaultDevice()->uid);
  EXPECT_FALSE(state->microphoneMuted);
  EXPECT_EQ(session->engine->inputState().inputMode, Mode::microphoneAndSystemAudio);
  // The source returns under the same name, so the UID cannot tell old from new; the device number
  // can.
  EXPECT_EQ(session->audioState.microphoneDevice->audioDeviceID, catalog->systemDefaultDevice()->audioDeviceID)
      << "the new device, not the one that went";
  EXPECT_GT(loudestWhilePlaying(speech), 0.05) << "its sound reaches the recording";
}

// A new default input while recording (a headset chosen in the desktop's
// sound settings): capture moves to it within two seconds.
TEST_F(RecordingSessionControllerSoundServerTest, SystemDefaultMovesToANewDefaultInput) {
  const std::vector<std::int16_t> speech = speechSamples("From here on I speak through the headset.");
  // Plugged in without becoming the default, so the recording below still starts on usb-mic.
  const PrivatePulseAudioServer::PipeSource headset =
      server.addPipeSource("headset-mic", "Headset", 48000, 1, {"device.bus=usb"});
  ASSERT_TRUE(loop.runUntil([&] { return catalog->devices().size() == 2; }, 10s));
  startRecording(MicrophoneSelection::systemDefault());
  ASSERT_EQ(inputState()->activeMicrophoneUID, "usb-mic");

  server.setDefaultSource("headset-mic");
  const auto madeDefault = std::chrono::steady_clock::now();
  ASSERT_TRUE(loop.runUntil(
      [&] {
        const auto state = inputState();
        return state && state->activeMicrophoneUID == "headset-mic" && !state->isTransitioning;
      },
      10s))
      << "capture stays on the old default";
  EXPECT_LT(std::chrono::steady_clock::now() - madeDefault, 2s);
  EXPECT_TRUE(inputState()->isMicrophoneAvailable);
  // loudestWhilePlaying writes to mic. Only the headset gets sound from here on, so a level above
  // the bound cannot come from the USB microphone.
  mic = headset;
  EXPECT_GT(loudestWhilePlaying(speech), 0.05) << "the headset's sound reaches the recording";

  // A microphone the user chooses from the menu stays: the default no
  // longer moves the capture.
  ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    // The default is headset-mic now, so this choice differs from it and a capture still following
    // the default would show.
    co_await ControllerAccess::selectMicrophone(*h.controller, usb.uid, recordID, session->runtimeToken);
  }));
  ASSERT_EQ(inputState()->activeMicrophoneUID, "usb-mic");
  int changes = 0;
  store::ObservationToken counting =
      catalog->observationRegistrar().observe(MicrophoneDeviceCatalog::devicesProperty, [&] { ++changes; });
  // usb-mic comes first because the default is headset-mic: each call is then a real change that
  // the catalog can report. The loop ends with a default that is not the chosen microphone.
  for (const char* source : {"usb-mic", "headset-mic"}) {
    const int before = changes;
    server.setDefaultSource(source);
    // Each change is awaited before the next, so two quick ones cannot pass as one.
    ASSERT_TRUE(loop.runUntil([&] { return changes > before; }, 10s)) << "the catalog never saw " << source;
  }
  // Here the wait is meant to run out. Three seconds is longer than the two allowed for following
  // a default.
  EXPECT_FALSE(loop.runUntil([&] { return inputState()->activeMicrophoneUID != "usb-mic"; }, 3s))
      << "the default took the user's microphone away";
}

}  // namespace
}  // namespace korvello
