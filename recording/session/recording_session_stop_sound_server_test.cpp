// The controller stopping the direct-capture runtime on a private sound
// server: speech played into a virtual microphone ends up in the record's
// published audio file, and a microphone unplugged while recording becomes
// the session's microphone issue while the recording goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>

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
#include "core/file_io.h"
#include "core/file_system.h"
#include "domain/paths/recording_audio_recovery.h"
#include "platform/audio/microphone_authorization.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/audio/production_direct_capture_backend.h"
#include "platform/audio/production_system_audio_tap_backend.h"
#include "platform/audio/testing/own_process_recording.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/audio/testing/real_time_pace.h"
#include "platform/audio/testing/speech_match.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/test_record.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using namespace std::chrono_literals;
using testing::PrivatePulseAudioServer;
using Mode = RecordingInputMode;

// The query talks to the private server's address instead of the machine's own sound server, and
// it is given the main actor's executor. That is why the tests wait for device changes by running
// the main loop.
std::shared_ptr<DirectMicrophoneDeviceQuery> stopQueryOn(const PrivatePulseAudioServer& server) {
  return std::make_shared<DirectMicrophoneDeviceQuery>(
      std::make_shared<ProductionAudioDeviceBackend>(server.serverAddress()), MainActor::executor());
}

// SetUp builds the sound server, the device catalog, the record and the controller harness. A test
// then calls startRecording, does something to the server, and calls stop, which needs the session
// and the start time that startRecording leaves in the fixture.
class RecordingSessionStopSoundServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    server.addNullSink("speakers", "Speakers", 48000, 2);
    server.setDefaultSink("speakers");
    mic = server.addVirtualMicrophone("usb-mic", "USB Mic");
    // The catalog wait further down needs a system default device as well as one listed
    // microphone, so the default source is set before the catalog is made.
    server.setDefaultSource("usb-mic");
    // Null sinks deliver in small fragments only with a low-latency reader
    // and one suspension.
    for (const std::string& sink : {std::string("speakers"), mic.sink}) {
      // PulseAudio exposes what a sink plays as a source named after it, so "speakers" is read
      // through "speakers.monitor". The readers are kept in the fixture so that they last for the
      // whole test.
      readers.push_back(std::make_unique<testing::OwnProcessRecording>(server.serverAddress(), sink + ".monitor"));
      // 1 suspends the sink and 0 resumes it, so the sink is usable again before anything plays
      // into it.
      server.pactl({"suspend-sink", sink, "1"});
      server.pactl({"suspend-sink", sink, "0"});
    }
    catalog = std::make_shared<MicrophoneDeviceCatalog>(stopQueryOn(server));
    // The catalog fills in while the loop runs. Taking the first device below is valid only after
    // this wait has seen exactly one. If it fails, SetUp ends early, the test body is skipped, and
    // TearDown still runs with no harness and no session.
    ASSERT_TRUE(loop.runUntil([&] { return catalog->devices().size() == 1 && catalog->systemDefaultDevice(); }));
    usb = catalog->devices()[0];

    records = joinPath(server.directory(), "records");
    ::mkdir(records.c_str(), 0700);
    stagingRoot = joinPath(records, ".recording-staging");
    recovery = RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot), true).fileSystemPath();
    record = testing::makeTestRecord(recordID, "Weekly");
    // This is the final place of the audio. Recording writes to a different path under the
    // recovery folder, so a file found here after a stop shows that publishing took place.
    record->setAudioFilePath(FileURL::file(joinPath(records, "Weekly.m4a")));

    RecordingSessionDependencies dependencies;
    dependencies.microphoneDevices = catalog;
    dependencies.recordDirectoryCoordinator =
        testing::FakeRecordDirectoryCoordinator::over(std::make_shared<RecordArtifactTransactionCoordinator>());
    dependencies.recordingStagingRoot = FileURL::directory(stagingRoot);
    h = std::make_unique<testing::RecordingSessionControllerHarness>(loop, dependencies, &meterClock);
  }

  void TearDown() override {
    // A session that is still the active one was not stopped by the test, for instance because an
    // assertion ended it early. Its engine is cancelled before the harness shuts down. The null
    // check also covers tests that never got as far as making a session.
    if (session && ControllerAccess::activeSession(*h->controller) == session) {
      std::shared_ptr<AudioRecordingRuntime> engine = session->engine;
      EXPECT_FALSE(testing::runOnMainActor(loop, [engine]() -> Task<void> { co_await engine->cancel(); }));
    }
    if (h) h->shutDown();
  }

  // Assembles a runtime from production capture and encoding parts. The microphone and system
  // captures both get the private server's address, and the microphones come from the same catalog
  // that the controller uses.
  std::shared_ptr<DirectCaptureRecordingRuntime> makeRuntime(const std::string& audioURL) {
    DirectCaptureRecordingRuntime::Parts parts;
    parts.context.recordID = recordID;
    parts.context.audioURL = FileURL::file(audioURL);
    parts.microphoneDevices = catalog;
    parts.microphones = std::make_shared<DirectMicrophoneCaptures>(server.serverAddress());
    parts.systemCapture = std::make_shared<SystemAudioCaptureService>(
        std::make_shared<ProductionSystemAudioTapBackend>(server.serverAddress()));
    auto writer = std::make_shared<AudioConverterStreamingAACWriter>(
        parts.context.audioURL, std::make_unique<ProductionAudioConverterStreamingAACBackend>());
    parts.writer = writer;
    // The mixer and the runtime share this one writer, so both work on the same output file.
    parts.mixer = std::make_shared<StereoAudioMixer>(writer);
    return DirectCaptureRecordingRuntime::make(std::move(parts));
  }

  // Starts capture into the recovery folder, as a recording's start does,
  // and places the session; the runtime's events go to the controller.
  void startRecording() {
    // The same token goes into the staging file name and into the session, so the file on disk and
    // the session it belongs to agree. The name has the form record id, hyphen, token, then
    // ".m4a".
    const RecordingRuntimeToken token = RecordingRuntimeToken::random();
    const std::string staging =
        joinPath(recovery, recordID.lowercaseString() + "-" + token.value.lowercaseString() + ".m4a");
    auto runtime = makeRuntime(staging);
    // The session has to exist before the start, because start takes it as an argument. Its empty
    // input state is only a placeholder until start returns the real one.
    session = h->makeSession(record, runtime, AudioRecordingInputState{},
                             AudioRecordingEngineID::directCaptureStreamingAAC, FileURL::file(staging), nullptr, token);
    AudioRecordingInputState state;
    AudioRecordingInputConfiguration both{Mode::microphoneAndSystemAudio, AudioRecordingInputConfiguration::Replace{usb}};
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> { state = co_await runtime->start(both, session); }));
    // The mode that start reports is checked rather than assumed, so a start that came up with
    // fewer inputs than requested fails here.
    ASSERT_EQ(state.inputMode, Mode::microphoneAndSystemAudio);
    session->audioState = state;
    session->inputMode = state.inputMode;
    session->pauseReason.reset();
    // The duration starts on the harness's manual clock, and the real time is noted right after
    // it. Stop carries the real difference over: if 5 seconds pass between the two calls, the
    // manual clock moves by 5 seconds.
    session->duration = RecordingSessionDuration::started(h->clock.now(), false);
    startedAt = std::chrono::steady_clock::now();
    // Activation comes last, when the input state, mode and duration are already filled in, so the
    // controller takes over a complete session.
    h->activate(session);
  }

  RecordingSessionStopResult stop() {
    // The controller's duration clock is the harness's manual one: it moves
    // with the time that really passed while recording.
    h->clock.advance(std::chrono::duration_cast<ManualClock::duration>(std::chrono::steady_clock::now() - startedAt));
    // This starting value stays in place if the stop throws before returning a result, so a check
    // for a completed outcome then fails.
    RecordingSessionStopResult result = RecordingSessionStopResult::noActiveSession();
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      result = co_await h->controller->stop(recordID, false);
    }));
    return result;
  }

  // Writes the spoken text to a WAV file and returns its path. The file name is fixed, so a second
  // call in the same test overwrites the first file.
  std::string speech(const std::string& text) {
    const std::string wav = joinPath(server.directory(), "speech.wav");
    PrivatePulseAudioServer::runProgram({"espeak-ng", "-w", wav, text});
    return wav;
  }

  // Members are destroyed in reverse order. The loop and the server are declared first so that
  // they outlive everything using them, and the meter clock stands before the harness, which holds
  // its address.
  TestMainLoop loop;
  PrivatePulseAudioServer server;
  PrivatePulseAudioServer::VirtualMicrophone mic;
  std::vector<std::unique_ptr<testing::OwnProcessRecording>> readers;
  std::shared_ptr<MicrophoneDeviceCatalog> catalog;
  MicrophoneDevice usb;
  std::string records, stagingRoot, recovery;
  SystemMonotonicClock meterClock;
  std::unique_ptr<testing::RecordingSessionControllerHarness> h;
  const Uuid recordID = Uuid::random();
  std::shared_ptr<Record> record;
  std::shared_ptr<ActiveRecordingRuntime> session;
  std::chrono::steady_clock::time_point startedAt;
};

TEST_F(RecordingSessionStopSoundServerTest, StoppingPublishesTheSpokenAudioAtTheRecordsAudioPath) {
  const std::string wav = speech("Good morning everybody. Let us look at the numbers of the last quarter.");
  startRecording();
  // The length checks below rely on this call lasting as long as the speech, since the stop
  // follows at once and the measured span must exceed 3 seconds.
  server.play(wav, mic.sink);
  const RecordingSessionStopResult result = stop();

  ASSERT_TRUE(std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome))
      << std::get<RecordingSessionStopResult::AudioFinalizationFailed>(result.outcome).message;
  const std::string published = record->audioFilePath()->fileSystemPath();
  ASSERT_TRUE(result.audioRecordingResult);
  EXPECT_EQ(result.audioRecordingResult->audioURL.fileSystemPath(), published);
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
  EXPECT_FALSE(pathExists(recovery)) << "the staging audio moved and the empty folder went";
  ASSERT_TRUE(result.duration);
  EXPECT_GT(*result.duration, 3.0);

  const std::vector<float> recorded = testing::decodedMonoAt4k(published);
  // The decoded audio has 4000 samples per second, so 20000 samples make 5 seconds.
  const double recordedSeconds = static_cast<double>(recorded.size()) / 4000;
  // Capture runs from the start call until the finish has stopped it, a
  // little on both sides of the measured span; a writer that kept going,
  // or stamped the file longer, would be far beyond this.
  EXPECT_LE(recordedSeconds, *result.duration + 0.3);
  // Together with the upper limit this brackets the length: for a measured 5 seconds, a file of
  // more than 3 and at most 5.3 seconds passes. A truncated or empty file fails.
  EXPECT_GT(recordedSeconds, 3.0);
  const double matched = testing::bestCorrelation(recorded, testing::decodedMonoAt4k(wav));
  // The choice is made at build time. Where real-time pace is not kept, the match only has to be
  // positive, because gaps or shifts in the audio lower it.
  if constexpr (testing::kKeepsRealTimePace) {
    EXPECT_GT(matched, 0.5) << "the played speech is in the recording";
  } else {
    EXPECT_GT(matched, 0.0);
  }
}

TEST_F(RecordingSessionStopSoundServerTest, AnUnpluggedMicrophoneBecomesTheSessionsIssueAndTheRecordingGoesOn) {
  startRecording();
  // Only the source module is unloaded, so the microphone vanishes while the sink that feeds it is
  // left alone.
  server.unloadModule(mic.sourceModule);
  ASSERT_TRUE(loop.runUntil([&] { return session->microphoneIssue.has_value(); }, 20s));
  const RecordingSessionIssue::Kind kind = session->microphoneIssue->issue.kind;
  // Either outcome is accepted: the microphone reported as unavailable, or a fallback reported.
  // The number printed on failure tells which other kind arrived.
  EXPECT_TRUE(kind == RecordingSessionIssue::Kind::microphoneUnavailable ||
              kind == RecordingSessionIssue::Kind::microphoneFallback)
      << static_cast<int>(kind);
  // The comparison is by pointer, so the controller must still hold the very session that was
  // started, not a replacement.
  EXPECT_EQ(ControllerAccess::activeSession(*h->controller), session) << "the recording goes on";
  auto state = h->controller->inputControlState(recordID);
  ASSERT_TRUE(state);
  // The issue must also reach the state that the controller hands out for its input controls, with
  // no input change left in progress.
  EXPECT_EQ(state->microphoneIssue, session->microphoneIssue);
  EXPECT_FALSE(state->isTransitioning);

  const RecordingSessionStopResult result = stop();
  // Losing the microphone must not spoil the ending: the stop still completes and the file still
  // arrives at the record's path.
  EXPECT_TRUE(std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome));
  EXPECT_TRUE(pathExists(record->audioFilePath()->fileSystemPath()));
}

}  // namespace
}  // namespace korvello
