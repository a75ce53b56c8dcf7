// The main window's recording on the composition root, without widgets: the
// root on a private data root and a private sound server whose virtual
// microphone hears a speaker, the window state over the root's services as
// the application wires them, and a scripted recognition engine behind the
// root's engine seam. The new-recording command makes the record, the
// user's stop finishes it and the hand-over gets its job done.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>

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
#include "platform/audio/testing/own_process_recording.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/store/model_container.h"
#include "presentation/content_view_state.h"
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

  state_->recording().startNewRecording();
  ASSERT_TRUE(state_->recording().activeRecording());
  const Uuid id = state_->recording().activeRecording()->id;
  ASSERT_TRUE(loop_.runUntil([&] { return readout_->hasActiveRuntime(id); }, 30s));
  std::shared_ptr<Record> record;
  for (const auto& candidate : library_->records()) {
    if (candidate->id() == id) record = candidate;
  }
  ASSERT_NE(record, nullptr);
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
  state_->recording().startNewRecording();
  ASSERT_TRUE(state_->recording().activeRecording());
  const Uuid id = state_->recording().activeRecording()->id;
  ASSERT_TRUE(loop_.runUntil([&] { return readout_->hasActiveRuntime(id); }, 30s));
  std::shared_ptr<Record> record;
  for (const auto& candidate : library_->records()) {
    if (candidate->id() == id) record = candidate;
  }
  ASSERT_NE(record, nullptr);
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

}  // namespace
}  // namespace korvello
