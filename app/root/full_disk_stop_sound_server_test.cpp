// A full disk at the end of a recording, at each moment it can come: the
// composition root on a data root that is a small tmpfs of its own, a
// private sound server whose virtual microphone hears a speaker, and the
// window state over the root's services. Whatever the moment, the audio on
// disk plays for its length, what the record's detail says of it agrees
// with what is on disk, and once there is room the record file tells the
// record's length without a relaunch.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/root/window_sound_server_rig_test_support.h"
#include "core/file_io.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/testing/ffprobe_audio.h"
#include "core/testing/small_file_system.h"
#include "domain/settings/app_strings.h"
#include "presentation/record_detail/recording_presentation.h"
#include "records/record.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;

enum class FullDiskMoment {
  filledJustBeforeStop,   // the user stops a moment after the disk filled
  recordingRunsIntoIt,    // the recording's own writes meet the full disk
  storeCommitRefused,     // the audio has room, the store's disk has none
};

const char* momentName(FullDiskMoment moment) {
  switch (moment) {
    case FullDiskMoment::filledJustBeforeStop: return "FilledJustBeforeStop";
    case FullDiskMoment::recordingRunsIntoIt: return "RecordingRunsIntoIt";
    case FullDiskMoment::storeCommitRefused: return "StoreCommitRefused";
  }
  return "?";
}

class FullDiskStopSoundServerTest : public ::testing::TestWithParam<FullDiskMoment>,
                                    protected testing::WindowSoundServerRig {
protected:
  void SetUp() override {
    if (std::optional<std::string> refusal = testing::SmallFileSystem::refusal()) GTEST_SKIP() << *refusal;
    const std::string root = fixture_.dataRoot().fileSystemPath();
    disk_ = std::make_unique<testing::SmallFileSystem>(root, 24 << 20);
    // The store's disk apart from the audio's: the records folder is a disk
    // of its own with room to spare, so only the store's commit meets the
    // full disk.
    if (GetParam() == FullDiskMoment::storeCommitRefused) {
      recordsDisk_ = std::make_unique<testing::SmallFileSystem>(joinPath(root, "records"), 64 << 20);
    }
    startRig(false);
    if (HasFatalFailure()) return;
    state_->contentAppeared();
    ASSERT_TRUE(loop_.runUntil([&] { return state_->recordingControls().zoomReminderSceneReady(); }));
  }

  void TearDown() override {
    stopRig();
    recordsDisk_.reset();
    disk_.reset();
  }

  std::unique_ptr<testing::SmallFileSystem> disk_;
  std::unique_ptr<testing::SmallFileSystem> recordsDisk_;
};

TEST_P(FullDiskStopSoundServerTest, TheAudioOnDiskPlaysTheDetailAgreesAndTheRecordFileGetsItsLengthOnceThereIsRoom) {
  const FullDiskMoment moment = GetParam();
  const std::string speech = joinPath(server_.directory(), "speech.wav");
  testing::PrivatePulseAudioServer::runProgram(
      {"espeak-ng", "-w", speech, "The lighthouse budget is on the table, and the harbour master agrees."});
  const AppStrings strings(AppLanguage::en);

  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr) << "the recording runs";
  const Uuid id = record->id();
  playWhile(speech, [] { return false; }, 4s);

  switch (moment) {
    case FullDiskMoment::filledJustBeforeStop:
    case FullDiskMoment::storeCommitRefused:
      disk_->fillLeaving(0);
      state_->recording().stopRecording(record);
      break;
    case FullDiskMoment::recordingRunsIntoIt:
      disk_->fillLeaving(0);
      ASSERT_TRUE(playWhile(speech, [&] { return !state_->recording().activeRecording(); }, 60s))
          << "the full disk never ended the recording";
      break;
  }
  ASSERT_TRUE(loop_.runUntil([&] {
    return !state_->recording().activeRecording() && !readout_->hasActiveRuntime(id) &&
           record->audioPreparationStatus() != AudioPreparationStatus::preparing;
  }, 30s));
  loop_.runUntil([] { return false; }, 1s);

  // The audio is on disk, in the record's folder or kept to be saved there,
  // and the one in the record's folder plays.
  const std::string audio = record->audioFilePath()->fileSystemPath();
  const bool onDisk = pathExists(audio);
  std::optional<double> played;
  if (onDisk) {
    played = testing::ffprobeDecodedSeconds(audio);
    ASSERT_TRUE(played) << "ffprobe does not play " << audio;
    EXPECT_GT(*played, 2.0);
  } else {
    EXPECT_TRUE(state_->environment().recording.commands->keepsRecordedAudio(id))
        << "no audio in the record's folder, and none kept: "
        << record->audioPreparationErrorMessage().value_or("no message");
  }

  // What the detail says of the audio: the texts it shows, with the
  // audio's absence asked of the disk as the detail asks it.
  RecordingStatusFacts facts;
  facts.postRecordingStatus = record->postRecordingStatus();
  facts.audioPreparationStatus = record->audioPreparationStatus();
  facts.isAudioFileMissing = !pathExists(audio);
  std::vector<std::string> said;
  if (std::optional<StringKey> absence = audioAbsenceNoticeKey(facts)) said.push_back(strings.text(*absence));
  if (std::optional<std::string> message = record->audioPreparationErrorMessage()) said.push_back(*message);
  if (std::optional<RecordingSessionIssue> issue = readout_->sessionIssue(id)) {
    said.push_back(recordingIssueNotice(*issue, RecordingIssueHintMode::byKind, std::nullopt, std::nullopt, strings).message);
  }
  for (const std::string& text : said) {
    SCOPED_TRACE(text);
    if (onDisk) {
      EXPECT_EQ(text.find("missing"), std::string::npos);
      EXPECT_EQ(text.find("before any of its audio was saved"), std::string::npos);
    }
    for (const char* raw : {"store ", "writeFailed", "COMMIT", "database", "OSStatus", "No space left"}) {
      EXPECT_EQ(text.find(raw), std::string::npos) << raw;
    }
  }

  // Room again: the record file tells the audio's length, without a
  // relaunch and without the user's retry.
  disk_->free();
  if (!onDisk) return;
  const std::string recordFile = record->recordFilePath()->fileSystemPath();
  const auto fileSeconds = [&]() -> std::optional<long> {
    const std::string text = "\n" + readFileContents(recordFile);
    const std::string key = "\ndurationSeconds: ";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
  };
  EXPECT_TRUE(loop_.runUntil([&] {
    const std::optional<long> seconds = fileSeconds();
    return seconds && *seconds > 0 && std::abs(*seconds - *played) <= 1.0;
  }, 20s)) << "played " << *played << " s; record: " << record->duration() << " s; file:\n"
           << readFileContents(recordFile);
}

INSTANTIATE_TEST_SUITE_P(Moments, FullDiskStopSoundServerTest,
                         ::testing::Values(FullDiskMoment::filledJustBeforeStop, FullDiskMoment::recordingRunsIntoIt,
                                           FullDiskMoment::storeCommitRefused),
                         [](const ::testing::TestParamInfo<FullDiskMoment>& info) { return momentName(info.param); });

}  // namespace
}  // namespace korvello
