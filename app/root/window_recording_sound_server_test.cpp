// The main window's recording on the composition root, without widgets: the
// root on a private data root and a private sound server whose virtual
// microphone hears a speaker, the window state over the root's services as
// the application wires them, and a scripted recognition engine behind the
// root's engine seam. The new-recording command makes the record, the
// user's stop finishes it and the hand-over gets its job done.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/root/production_application_root.h"
#include "app/root/window_ports.h"
#include "app/root/window_recording_services.h"
#include "app/root/window_sound_server_rig_test_support.h"
#include "app/startup/app_termination_storage.h"
#include "audio/capture/microphone_device_catalog.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "domain/settings/app_settings.h"
#include "domain/settings/app_strings.h"
#include "platform/audio/testing/own_process_recording.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/store/model_container.h"
#include "presentation/content_view_state.h"
#include "presentation/record_detail/recording_presentation.h"
#include "presentation/recording_indicator/recording_indicator_identity.h"
#include "presentation/library_queries.h"
#include "presentation/testing/fake_environment.h"
#include "records/record.h"
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"
#include "transcription/processor/testing/scripted_whisper_cpp_sondrel_engines.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;

class WindowRecordingSoundServerTest : public ::testing::Test, protected testing::WindowSoundServerRig {
protected:
  void SetUp() override { startRig(); }
  void TearDown() override { stopRig(); }
};

TEST_F(WindowRecordingSoundServerTest, TheNewRecordingCommandRecordsAndTheStopHandsTheRecordingOver) {
  // The window's launch pass lets the job queue run.
  state_->contentAppeared();
  ASSERT_TRUE(loop_.runUntil([&] { return state_->recordingControls().zoomReminderSceneReady(); }));
  EXPECT_TRUE(root_->didBecomeReady());

  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr) << "the recording runs";
  const Uuid id = record->id();
  EXPECT_EQ(record->title(), "Новая запись") << "the Russian title with an English interface";
  EXPECT_EQ(record->recordLanguageRawValue(), "english");
  EXPECT_EQ(record->fullAudioTranscriptionEngineRawValue(), "whisperCppSondrel");
  EXPECT_EQ(storage_->activeRecordingRecordID(), id);
  EXPECT_TRUE(state_->recording().isNewRecordingDisabled());

  // A sentence into the microphone while it records.
  const std::string speech = joinPath(fixture_.scratch(), "speech.wav");
  testing::PrivatePulseAudioServer::runProgram(
      {"espeak-ng", "-w", speech, "The lighthouse budget is on the table."});
  std::atomic<bool> played{false};
  std::thread player([&] {
    server_.play(speech, microphone_.sink);
    played = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return played.load(); }, 30s));
  player.join();

  state_->recording().stopRecording(record);
  EXPECT_FALSE(state_->recording().activeRecording());
  EXPECT_GT(record->duration(), 1.0);
  ASSERT_TRUE(loop_.runUntil([&] { return record->postRecordingStatus() == PostRecordingStatus::completed; }, 60s))
      << "status " << record->postRecordingStatusRawValue().value_or("none");
  EXPECT_FALSE(storage_->activeRecordingRecordID()) << "the cleanup token ended";
  struct stat audio {};
  ASSERT_EQ(::stat(record->audioFilePath()->fileSystemPath().c_str(), &audio), 0) << "the m4a is published";
  EXPECT_GT(audio.st_size, 1000);
  EXPECT_GE(engines_->madeCount.load(), 1);
  EXPECT_FALSE(state_->recording().isNewRecordingDisabled());
}

// With no speech model the recording is audio only, and no job ever renders
// its record file: the file tells the recording's length all the same, as
// the window and the store do.
class AudioOnlyRecordingSoundServerTest : public ::testing::Test, protected testing::WindowSoundServerRig {
protected:
  void SetUp() override { startRig(false); }
  void TearDown() override { stopRig(); }
};

TEST_F(AudioOnlyRecordingSoundServerTest, TheStopWritesTheRecordingsLengthToItsRecordFile) {
  state_->contentAppeared();
  ASSERT_TRUE(loop_.runUntil([&] { return state_->recordingControls().zoomReminderSceneReady(); }));
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr) << "the recording runs";
  const std::string recordFile = record->recordFilePath()->fileSystemPath();

  const std::string speech = joinPath(fixture_.scratch(), "speech.wav");
  testing::PrivatePulseAudioServer::runProgram(
      {"espeak-ng", "-w", speech, "The lighthouse budget is on the table, and the harbour master agrees."});
  std::atomic<bool> played{false};
  std::thread player([&] {
    server_.play(speech, microphone_.sink);
    played = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return played.load(); }, 30s));
  player.join();
  state_->recording().stopRecording(record);
  ASSERT_TRUE(loop_.runUntil([&] { return record->audioPreparationStatusRawValue() == "ready"; }, 30s))
      << record->audioPreparationErrorMessage().value_or("no message");
  ASSERT_GT(record->duration(), 2.0);

  const long seconds = std::lround(record->duration());
  const std::string expected = "durationSeconds: " + std::to_string(seconds) + "\n";
  EXPECT_TRUE(loop_.runUntil([&] { return readFileContents(recordFile).find(expected) != std::string::npos; }, 10s))
      << "store: " << record->duration() << " s; file:\n" << readFileContents(recordFile);
}

// What the record's view shows of a running recording: the issue card and
// the microphone's notice, each as title, message and advice.
std::string shownNotices(const RecordingRecordReadout& readout, const Record& record) {
  const Uuid id = record.id();
  const AppStrings strings(AppLanguage::en);
  const std::optional<RecordingInputControlState> state = readout.inputControlState(id);
  std::vector<RecordingSessionIssue> issues;
  if (std::optional<RecordingSessionIssue> issue = readout.sessionIssue(id)) issues.push_back(*issue);
  if (state && state->microphoneIssue && !state->microphoneIssue->isDismissed) {
    issues.push_back(state->microphoneIssue->issue);
  }
  std::string shown;
  for (const RecordingSessionIssue& issue : issues) {
    const RecordingIssueNoticeContent notice =
        recordingIssueNotice(issue, RecordingIssueHintMode::never, record.audioRecordingEngineRawValue(), state, strings);
    shown += notice.title + " | " + notice.message + " | " + notice.advice.value_or("") + "\n";
  }
  return shown;
}

// A record's audio file, all channels mixed, as 48 kHz samples in [-1, 1].
std::vector<double> decodedAudio(const std::string& audioFile) {
  const std::string raw = testing::PrivatePulseAudioServer::runProgram({"ffmpeg", "-v", "error", "-i", audioFile,
                                                                       "-ac", "1", "-ar", "48000", "-f", "s16le",
                                                                       "-acodec", "pcm_s16le", "-"});
  std::vector<double> samples(raw.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::int16_t sample = 0;
    std::memcpy(&sample, raw.data() + 2 * i, 2);
    samples[i] = sample / 32768.0;
  }
  return samples;
}

double decibels(double amplitude) { return amplitude > 0 ? 20 * std::log10(amplitude) : -HUGE_VAL; }

// The RMS level of the whole audio, in dBFS.
double levelDecibels(const std::vector<double>& samples) {
  double sum = 0;
  for (double sample : samples) sum += sample * sample;
  return samples.empty() ? -HUGE_VAL : decibels(std::sqrt(sum / static_cast<double>(samples.size())));
}

// The RMS level of the audio's component at `frequency` (a single-bin
// Fourier transform), in dBFS: what one tone contributes, whatever else sounds.
double toneDecibels(const std::vector<double>& samples, double frequency) {
  double real = 0;
  double imaginary = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2 * M_PI * frequency * static_cast<double>(i) / 48000.0;
    real += samples[i] * std::cos(phase);
    imaginary += samples[i] * std::sin(phase);
  }
  if (samples.empty()) return -HUGE_VAL;
  const double amplitude = 2 * std::hypot(real, imaginary) / static_cast<double>(samples.size());
  return decibels(amplitude / std::sqrt(2.0));
}

// The desktop's sound server crashes during a recording and is started
// again on the same socket: the recording that the loss paused takes both
// inputs again, the chosen microphone by its name, goes on and says so; one
// the user had paused stays paused and is offered for resumption. The next
// recording hears the microphone and the speakers.
class RestartedSoundServerTest : public AudioOnlyRecordingSoundServerTest {
protected:
  static constexpr int kMicrophoneTone = 440;
  static constexpr int kSpeakersTone = 1000;

  struct Scenario {
    // "usb-mic" chosen in the settings while another microphone is the
    // default source, before and after the restart.
    bool choosesMicrophone = false;
    // Paused by the user before the loss: the pause stands, and the
    // recording is offered for resumption.
    bool pausedByUser = false;
  };

  // Stops the recording and decodes the last two seconds of its audio; none
  // when its preparation never got ready.
  std::vector<double> stoppedLastSeconds(const std::shared_ptr<Record>& record) {
    state_->recording().stopRecording(record);
    if (!loop_.runUntil([&] { return record->audioPreparationStatusRawValue() == "ready"; }, 30s)) return {};
    std::vector<double> audio = decodedAudio(record->audioFilePath()->fileSystemPath());
    audio.erase(audio.begin(), audio.end() - std::min<std::ptrdiff_t>(std::ssize(audio), 2 * 48000));
    return audio;
  }

  // Plays a two-second tone into the virtual microphone, or into the
  // speakers (what the other participants say).
  bool playTone(int frequency = kMicrophoneTone, const std::string& sink = "") {
    const std::string tone = joinPath(fixture_.scratch(), "tone-" + std::to_string(frequency) + ".wav");
    if (!pathExists(tone)) {
      testing::PrivatePulseAudioServer::runProgram({"sox", "-n", "-r", "48000", "-c", "1", tone, "synth", "2", "sine",
                                                    std::to_string(frequency), "vol", "0.5"});
    }
    std::atomic<bool> played{false};
    std::thread player([&] {
      server_.play(tone, sink.empty() ? microphone_.sink : sink);
      played = true;
    });
    const bool done = loop_.runUntil([&] { return played.load(); }, 30s);
    player.join();
    return done;
  }

  void run(const Scenario& scenario) {
    if (scenario.choosesMicrophone) {
      server_.addVirtualMicrophone("other-mic", "other-mic");
      server_.setDefaultSource("other-mic");
      root_->appSettings().setMicrophoneSelection(MicrophoneSelection::device("usb-mic", "USB Mic"));
      MicrophoneDeviceCatalog& catalog = root_->microphoneDeviceCatalog();
      ASSERT_TRUE(loop_.runUntil([&] {
        return catalog.devices().size() == 2 && catalog.systemDefaultDevice() &&
               catalog.systemDefaultDevice()->uid == "other-mic";
      }));
    }
    state_->contentAppeared();
    ASSERT_TRUE(loop_.runUntil([&] { return state_->recordingControls().zoomReminderSceneReady(); }));

    std::shared_ptr<Record> firstRecord = startRecording();
    ASSERT_NE(firstRecord, nullptr) << "the recording runs";
    const Uuid first = firstRecord->id();
    ASSERT_TRUE(playTone());
    if (scenario.pausedByUser) {
      state_->recordingControls().pauseOrResumeRecording(firstRecord, RecordingIndicatorPauseResumeAction::pause);
      ASSERT_TRUE(loop_.runUntil([&] {
        const auto state = readout_->inputControlState(first);
        return state && state->pauseReason == RecordingPauseReason::manual && !state->isTransitioning;
      }));
    }

    server_.kill();
    // A paused recording captures nothing: system audio learns of the loss at the resume.
    ASSERT_TRUE(loop_.runUntil(
        [&] {
          const auto state = readout_->inputControlState(first);
          return state && !state->isMicrophoneAvailable && (scenario.pausedByUser || !state->isSystemAudioAvailable);
        },
        20s))
        << "the recording never noticed the server's loss";
    EXPECT_TRUE(state_->recording().activeRecording()) << "the loss keeps the recording";

    restartSoundServer(scenario.choosesMicrophone ? std::optional<std::string>("other-mic") : std::nullopt);
    EXPECT_TRUE(loop_.runUntil(
        [&] {
          const auto state = readout_->inputControlState(first);
          return state && state->isMicrophoneAvailable && state->isSystemAudioAvailable &&
                 state->activeMicrophoneUID == "usb-mic" && !state->isTransitioning;
        },
        20s))
        << "the running recording never took its inputs back";
    const auto back = readout_->inputControlState(first);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->activeMicrophoneUID, "usb-mic");
    const std::string toldAfterReturn = shownNotices(*readout_, *firstRecord);
    EXPECT_EQ(toldAfterReturn.find("not available"), std::string::npos) << toldAfterReturn;
    if (scenario.pausedByUser) {
      EXPECT_EQ(back->pauseReason, RecordingPauseReason::manual) << "the user's pause stands";
      EXPECT_NE(toldAfterReturn.find("The sound system came back. Resume the recording when you are ready."),
                std::string::npos)
          << toldAfterReturn;
      state_->recordingControls().pauseOrResumeRecording(firstRecord, RecordingIndicatorPauseResumeAction::resume);
      EXPECT_TRUE(loop_.runUntil([&] {
        const auto state = readout_->inputControlState(first);
        return state && !state->pauseReason && !state->isTransitioning;
      }));
    } else {
      EXPECT_FALSE(back->pauseReason) << "the recording paused by the loss goes on";
      EXPECT_NE(toldAfterReturn.find("The sound system came back. The recording continues."), std::string::npos)
          << toldAfterReturn;
    }
    const auto resumed = readout_->inputControlState(first);
    EXPECT_EQ(resumed->inputMode, RecordingInputMode::microphoneAndSystemAudio);
    EXPECT_TRUE(resumed->isMicrophoneAvailable && resumed->isSystemAudioAvailable)
        << shownNotices(*readout_, *firstRecord);
    state_->recording().stopRecording(firstRecord);
    ASSERT_TRUE(loop_.runUntil([&] { return firstRecord->audioPreparationStatusRawValue() == "ready"; }, 30s))
        << firstRecord->audioPreparationErrorMessage().value_or("no message");
    EXPECT_GT(firstRecord->duration(), 1.0) << "what was recorded before the loss is kept";

    ASSERT_TRUE(loop_.runUntil([&] { return !state_->recording().isNewRecordingDisabled(); }, 30s));
    std::shared_ptr<Record> secondRecord = startRecording();
    ASSERT_NE(secondRecord, nullptr) << "the recording runs";
    const Uuid second = secondRecord->id();
    ASSERT_TRUE(playTone());
    ASSERT_TRUE(playTone(kSpeakersTone, "speakers"));
    const auto recording = readout_->inputControlState(second);
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->inputMode, RecordingInputMode::microphoneAndSystemAudio);
    EXPECT_TRUE(recording->isMicrophoneAvailable && recording->isSystemAudioAvailable);
    EXPECT_EQ(recording->activeMicrophoneUID, "usb-mic");
    const std::string toldInNext = shownNotices(*readout_, *secondRecord);
    EXPECT_EQ(toldInNext.find("not available"), std::string::npos) << toldInNext;
    state_->recording().stopRecording(secondRecord);
    ASSERT_TRUE(loop_.runUntil([&] { return secondRecord->audioPreparationStatusRawValue() == "ready"; }, 30s))
        << secondRecord->audioPreparationErrorMessage().value_or("no message");
    const std::vector<double> audio = decodedAudio(secondRecord->audioFilePath()->fileSystemPath());
    const double microphone = toneDecibels(audio, kMicrophoneTone);
    const double speakers = toneDecibels(audio, kSpeakersTone);
    std::printf("the recording after the restart: %.1f dBFS over %.1f s; microphone's tone %.1f dBFS, "
                "speakers' tone %.1f dBFS\n",
                levelDecibels(audio), secondRecord->duration(), microphone, speakers);
    EXPECT_GT(microphone, -40.0) << "the microphone is heard in the new recording";
    EXPECT_GT(speakers, -40.0) << "system audio is heard in the new recording";
  }
};

TEST_F(RestartedSoundServerTest, TheRecordingGoesOnWithBothInputsAndTheNextOneRecordsBothSides) { run({}); }

TEST_F(RestartedSoundServerTest, AChosenMicrophoneIsReopenedByNameRatherThanTheDefaultSource) {
  run({.choosesMicrophone = true});
}

TEST_F(RestartedSoundServerTest, ARecordingPausedByTheUserIsOfferedForResumptionAndResumesWithBothInputs) {
  run({.pausedByUser = true});
}

// The chosen microphone is not among the devices of the server that came
// back: the running recording takes the default source in its stead, as a
// start does, and records it.
TEST_F(RestartedSoundServerTest, AChosenMicrophoneThatDoesNotComeBackGivesWayToTheDefaultSource) {
  server_.addVirtualMicrophone("other-mic", "other-mic");
  root_->appSettings().setMicrophoneSelection(MicrophoneSelection::device("usb-mic", "USB Mic"));
  ASSERT_TRUE(loop_.runUntil([&] { return root_->microphoneDeviceCatalog().devices().size() == 2; }));
  state_->contentAppeared();
  ASSERT_TRUE(loop_.runUntil([&] { return state_->recordingControls().zoomReminderSceneReady(); }));
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr) << "the recording runs";
  const Uuid id = record->id();
  ASSERT_EQ(readout_->inputControlState(id)->activeMicrophoneUID, "usb-mic");

  server_.kill();
  ASSERT_TRUE(loop_.runUntil(
      [&] {
        const auto state = readout_->inputControlState(id);
        return state && !state->isMicrophoneAvailable && !state->isSystemAudioAvailable;
      },
      20s))
      << "the recording never noticed the server's loss";
  const testing::PrivatePulseAudioServer::VirtualMicrophone other = restartSoundServer("other-mic", false);
  EXPECT_TRUE(loop_.runUntil(
      [&] {
        const auto state = readout_->inputControlState(id);
        return state && state->isMicrophoneAvailable && state->isSystemAudioAvailable &&
               state->activeMicrophoneUID == "other-mic" && !state->pauseReason && !state->isTransitioning;
      },
      20s))
      << "the recording never took the default source; shown: " << shownNotices(*readout_, *record);
  const std::string toldAfterReturn = shownNotices(*readout_, *record);
  EXPECT_EQ(toldAfterReturn.find("not available"), std::string::npos) << toldAfterReturn;
  ASSERT_TRUE(playTone(kMicrophoneTone, other.sink));
  const std::vector<double> audio = stoppedLastSeconds(record);
  ASSERT_FALSE(audio.empty()) << record->audioPreparationErrorMessage().value_or("no audio");
  const double microphone = toneDecibels(audio, kMicrophoneTone);
  std::printf("the default source's tone after the return: %.1f dBFS\n", microphone);
  EXPECT_GT(microphone, -40.0) << "the default source is heard";
}

// A microphone whose source is unloaded (a device unplugged) is no loss of
// the sound server: it is told missing while it is gone, the recording goes
// on with system audio, and the microphone comes back by itself with its
// source, without word of the sound system.
TEST_F(RestartedSoundServerTest, AnUnloadedMicrophoneIsToldMissingAndComesBackByItselfWithItsSource) {
  state_->contentAppeared();
  ASSERT_TRUE(loop_.runUntil([&] { return state_->recordingControls().zoomReminderSceneReady(); }));
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr) << "the recording runs";
  const Uuid id = record->id();
  ASSERT_TRUE(playTone());

  server_.unloadModule(microphone_.sourceModule);
  ASSERT_TRUE(loop_.runUntil(
      [&] {
        const auto state = readout_->inputControlState(id);
        return state && !state->isMicrophoneAvailable && !state->isTransitioning;
      },
      20s))
      << "the recording never noticed the microphone's loss";
  const auto gone = readout_->inputControlState(id);
  EXPECT_TRUE(gone->isSystemAudioAvailable);
  EXPECT_FALSE(gone->pauseReason) << "the recording goes on with system audio";
  const std::string toldWhileGone = shownNotices(*readout_, *record);
  EXPECT_NE(toldWhileGone.find("The microphone is not available."), std::string::npos) << toldWhileGone;

  server_.unloadModule(microphone_.sinkModule);
  microphone_ = server_.addVirtualMicrophone("usb-mic", "USB Mic");
  server_.setDefaultSource("usb-mic");
  ASSERT_TRUE(loop_.runUntil(
      [&] {
        const auto state = readout_->inputControlState(id);
        return state && state->isMicrophoneAvailable && state->activeMicrophoneUID == "usb-mic" &&
               !state->isTransitioning;
      },
      20s))
      << "the microphone never came back with its source; shown: " << shownNotices(*readout_, *record);
  const std::string toldAfterReturn = shownNotices(*readout_, *record);
  EXPECT_EQ(toldAfterReturn.find("not available"), std::string::npos) << toldAfterReturn;
  EXPECT_EQ(toldAfterReturn.find("sound system"), std::string::npos) << toldAfterReturn;
  ASSERT_TRUE(playTone());
  // The last two seconds: the tone played after the source came back.
  const std::vector<double> audio = stoppedLastSeconds(record);
  ASSERT_FALSE(audio.empty()) << record->audioPreparationErrorMessage().value_or("no audio");
  const double microphone = toneDecibels(audio, kMicrophoneTone);
  std::printf("the microphone's tone after its source came back: %.1f dBFS\n", microphone);
  EXPECT_GT(microphone, -40.0) << "the microphone is heard again";
}

}  // namespace
}  // namespace korvello
