// A recording that fills the disk: the composition root on a data root that
// is a small tmpfs of its own and a private sound server whose virtual
// microphone hears a speaker, with the window state over the root's
// services as the application wires them. The disk fills while it records.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "app/root/production_application_root.h"
#include "app/root/window_ports.h"
#include "app/root/window_recording_services.h"
#include "app/root/window_sound_server_rig_test_support.h"
#include "app/startup/app_termination_storage.h"
#include "audio/capture/microphone_device_catalog.h"
#include "core/concurrency/main_actor.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/testing/ffprobe_audio.h"
#include "core/testing/small_file_system.h"
#include "domain/settings/app_settings.h"
#include "domain/settings/app_strings.h"
#include "platform/audio/testing/own_process_recording.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/store/model_container.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "presentation/record_detail/recording_presentation.h"
#include "presentation/testing/fake_environment.h"
#include "records/record.h"
#include "records/record_schema.h"
#include "transcription/processor/testing/scripted_whisper_cpp_sondrel_engines.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;

class FullDiskRecordingSoundServerTest : public ::testing::Test, protected testing::WindowSoundServerRig {
protected:
  void SetUp() override {
    if (std::optional<std::string> refusal = testing::SmallFileSystem::refusal()) GTEST_SKIP() << *refusal;
    disk_ = std::make_unique<testing::SmallFileSystem>(fixture_.dataRoot().fileSystemPath(), 24 << 20);
    startRig();
    if (HasFatalFailure()) return;
    state_->contentAppeared();
    ASSERT_TRUE(loop_.runUntil([&] { return state_->recordingControls().zoomReminderSceneReady(); }));
  }

  void TearDown() override {
    stopRig();
    disk_.reset();
  }

  std::unique_ptr<testing::SmallFileSystem> disk_;
};

TEST_F(FullDiskRecordingSoundServerTest, ARecordingThatFillsTheDiskKeepsItsAudioAndTheNextOneRecordsOnceThereIsRoom) {
  const std::string speech = joinPath(server_.directory(), "speech.wav");
  testing::PrivatePulseAudioServer::runProgram(
      {"espeak-ng", "-w", speech, "The lighthouse budget is on the table, and the harbour master agrees."});
  const AppStrings strings(AppLanguage::en);

  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr) << "the recording runs";
  const Uuid id = record->id();

  // Room for a dozen seconds of this recording, which tells of it first,
  // goes on, and stops where the disk is full.
  disk_->fillLeaving(1 << 20);
  std::optional<std::string> lowSpaceNotice;
  const bool stopped = playWhile(speech, [&] {
    const std::optional<RecordingSessionIssue> issue = readout_->sessionIssue(id);
    if (issue && issue->kind == RecordingSessionIssue::Kind::lowDiskSpace && state_->recording().activeRecording()) {
      lowSpaceNotice = recordingIssueNotice(*issue, RecordingIssueHintMode::byKind, std::nullopt, std::nullopt, strings).message;
    }
    return !state_->recording().activeRecording();
  }, 90s);
  ASSERT_TRUE(stopped) << "the full disk never ended the recording";
  ASSERT_TRUE(lowSpaceNotice) << "no notice before the disk was full";
  EXPECT_EQ(*lowSpaceNotice, strings.lowDiskSpace(0));

  ASSERT_TRUE(loop_.runUntil([&] { return record->audioPreparationStatusRawValue() == "ready"; }, 30s))
      << record->audioPreparationErrorMessage().value_or("no message");
  const std::optional<RecordingSessionIssue> issue = readout_->sessionIssue(id);
  ASSERT_TRUE(issue);
  const RecordingIssueNoticeContent notice =
      recordingIssueNotice(*issue, RecordingIssueHintMode::byKind, std::nullopt, std::nullopt, strings);
  EXPECT_EQ(notice.message, strings.diskFull(DiskFullOutcome::recordingSaved));
  EXPECT_FALSE(notice.hint) << *notice.hint;

  // The audio up to the full disk is the record's, it plays, and the record
  // is as long as it, in the window and in the store.
  const std::string audio = record->audioFilePath()->fileSystemPath();
  const std::optional<double> played = testing::ffprobeDecodedSeconds(audio);
  ASSERT_TRUE(played) << "ffprobe does not play " << audio;
  EXPECT_GT(*played, 3.0);
  EXPECT_NEAR(record->duration(), *played, 0.1);
  {
    auto stored = store::ModelContainer::open(recordsSchema(), joinPath(fixture_.dataRoot().fileSystemPath(),
                                                                         "records.store"));
    bool found = false;
    for (const auto& candidate : stored->mainContext().fetch<Record>()) {
      if (!(candidate->id() == id)) continue;
      found = true;
      EXPECT_NEAR(candidate->duration(), *played, 0.1);
      EXPECT_EQ(candidate->audioPreparationStatusRawValue(), "ready");
    }
    EXPECT_TRUE(found);
  }
  // The record file tells the same length once the disk has room again,
  // without a relaunch.
  const std::string recordFile = record->recordFilePath()->fileSystemPath();
  const std::string durationLine = "durationSeconds: " + std::to_string(std::lround(record->duration())) + "\n";
  disk_->free();
  EXPECT_TRUE(loop_.runUntil([&] { return readFileContents(recordFile).find(durationLine) != std::string::npos; }, 20s))
      << "store: " << record->duration() << " s; file:\n" << readFileContents(recordFile);
  // Nothing of the recording is left behind in the hidden folder.
  const std::string recovery = joinPath(fixture_.dataRoot().fileSystemPath(), "records/.recording-staging/.recovery");
  EXPECT_TRUE(!pathExists(recovery) || directoryEntryNames(recovery).empty());

  // Room again: the next recording records and is saved.
  ASSERT_TRUE(loop_.runUntil([&] { return !state_->recording().isNewRecordingDisabled(); }, 60s));
  std::shared_ptr<Record> next = startRecording();
  ASSERT_NE(next, nullptr) << "the recording runs";
  const Uuid nextID = next->id();
  playWhile(speech, [] { return false; }, 4s);
  state_->recording().stopRecording(next);
  ASSERT_TRUE(loop_.runUntil([&] { return next->audioPreparationStatusRawValue() == "ready"; }, 30s))
      << next->audioPreparationErrorMessage().value_or("no message");
  const std::optional<double> nextPlayed = testing::ffprobeDecodedSeconds(next->audioFilePath()->fileSystemPath());
  ASSERT_TRUE(nextPlayed);
  EXPECT_GT(*nextPlayed, 2.0);
  EXPECT_FALSE(readout_->sessionIssue(nextID)) << "the next recording has no problem to tell";
}

}  // namespace
}  // namespace korvello
