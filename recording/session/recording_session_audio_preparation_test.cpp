// The failure texts of an audio preparation, the ready and failed marks, and
// the retry of a direct-capture record on a library of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/runtime/recording_session_error.h"
#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"
#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "audio/segmented_capture/testing/decoding_audio_normalizer.h"
#include "core/durable_write.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/reserved_names.h"
#include "core/scratch_files.h"
#include "domain/paths/app_paths.h"
#include "domain/paths/recording_audio_recovery.h"
#include "domain/settings/app_strings.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/store/model_context.h"
#include "platform/store/store_error.h"
#include "records/record.h"
#include "records/record_audio_source_snapshot.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"
#include "recording/session/internal/audio_preparation_failure_message.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using Failed = RecordingSessionStopResult::AudioFinalizationFailed;
using testing::RecordingSessionControllerHarness;
using testing::TemporaryRecordLibrary;

// Gives a placeholder for a result that did not fail, so a comparison with an expected text
// reports a readable mismatch and the message of the retry test's assertion can be built for
// whatever result comes back.
std::string preparationFailureMessage(const RecordingSessionStopResult& result) {
  const auto* failed = std::get_if<Failed>(&result.outcome);
  return failed ? failed->message : std::string("<not failed>");
}

TEST(AudioPreparationFailureMessageTest, ShowsEngineTextsAndOtherwiseOnlyDomainAndCode) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string expected;
  };
  // Shared by two rows: the bare decoding error and the snapshot error for an unusable engine
  // value have to end in the same text, and the rejected value "tape" does not appear in it.
  const std::string invalid = "Invalid persisted audio recording engine";
  // One object feeds both the exception and the expected text, so its row checks that
  // description() passes through unchanged and leaves the wording itself open.
  const SegmentedCaptureAudioEngineError engineError(SegmentedCaptureAudioEngineStage::assembly, std::nullopt,
                                                     "segment 2 does not decode");
  // The rows that expect a type name and a code show how details are dropped: the finalization
  // error carries a path to an m4a file, yet its text ends at "code 2". The full disk is the
  // exception among errors from outside the engine, as it gets the interface's own string, here in
  // English, and the store's path stays out of it.
  const std::vector<Case> cases{
      {"engine error", std::make_exception_ptr(engineError), engineError.description()},
      {"stored engine text", std::make_exception_ptr(AudioRecordingEngineIDDecodingError("tape")), invalid},
      {"snapshot: invalid engine",
       std::make_exception_ptr(RecordAudioSourceSnapshotError::invalidAudioRecordingEngine("tape")), invalid},
      {"snapshot: another case", std::make_exception_ptr(RecordAudioSourceSnapshotError::missingAudioRecordingEngine()),
       "Segmented capture audio preparation failed (RecordAudioSourceSnapshotError code 4)"},
      {"finalization failed, its text not shown",
       std::make_exception_ptr(RecordingSessionError(RecordingSessionError::Case::audioFinalizationFailed,
                                                     "/home/someone/meeting.m4a is gone")),
       "Segmented capture audio preparation failed (RecordingSessionError code 2)"},
      {"missing audio path",
       std::make_exception_ptr(RecordingSessionError(RecordingSessionError::Case::missingRequiredAudioFilePath)),
       "Segmented capture audio preparation failed (RecordingSessionError code 9)"},
      {"imported audio", std::make_exception_ptr(RecordAudioPreparationCoordinatorError()),
       "Segmented capture audio preparation failed (RecordAudioPreparationCoordinatorError code 0)"},
      {"a save on a full disk",
       std::make_exception_ptr(store::StoreError(store::StoreError::Kind::writeFailed, "/r.store", "full", true)),
       AppStrings(AppLanguage::en).diskFull(DiskFullOutcome::recordingKept)},
  };
  for (const Case& c : cases) EXPECT_EQ(audioPreparationFailureMessage(c.error), c.expected) << c.name;
  // The error's own wording still exists for what(), while its row above expects just the type
  // name and code 0.
  EXPECT_EQ(std::string(RecordAudioPreparationCoordinatorError().what()), "Imported recording audio is not ready");
}

// Gives each test a library, a controller harness and a record of its own, while the encoded tone
// is made once and shared by the suite. GoogleTest builds a new fixture object per test, so the
// save counter and the failure switch start over each time.
class RecordingSessionAudioPreparationTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    audioScratch_ = new PrivateScratchDirectory(PrivateScratchDirectory::create("preparation-audio"));
    audioFixture_ = joinPath(audioScratch_->path(), "tone.m4a");
    // Encodes one second of a sine tone as AAC, which needs ffmpeg on the machine. The length
    // matters: the retry test expects a duration near 1.0 for a record that had none saved. Tests
    // copy this file and leave the original as it is.
    testing::PrivatePulseAudioServer::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                  "sine=frequency=440:duration=1", "-c:a", "aac", audioFixture_});
  }
  static void TearDownTestSuite() {
    // The directory is held by a plain static pointer, so this delete is what ends its lifetime.
    // The fixture path points into it and is of no use afterwards.
    delete audioScratch_;
    audioScratch_ = nullptr;
  }

  RecordingSessionAudioPreparationTest() {
    // The staging folder and the segment folder both lie under this test's own library, and the
    // retry test derives the recovery folder from the same staging path. Change one without the
    // other and the files it places are no longer where the controller looks.
    stagingRoot = joinPath(library.recordsDirectory(), reserved_names::recordingStaging);
    RecordingSessionDependencies dependencies;
    dependencies.recordingStagingRoot = FileURL::directory(stagingRoot);
    dependencies.segmentedCaptureAudioPreparationService = std::make_shared<SegmentedCaptureAudioPreparationService>(
        FileURL::directory(joinPath(library.recordsDirectory(), reserved_names::segmentedCaptureSegments)), std::nullopt,
        std::make_shared<testing::DecodingAudioNormalizer>());
    // The harness receives the dependencies here, so they have to be filled in before this line.
    h = std::make_unique<RecordingSessionControllerHarness>(loop, dependencies);
    // Stands in for the save of a record. It counts the attempt first, so a refused save is
    // counted too, and it throws before the context is touched. A record without a context is
    // counted but nothing is written.
    h->recordSaver = [this](Record& saved) {
      ++saves;
      if (saveFails) throw RecordingSessionError(RecordingSessionError::Case::audioFinalizationFailed, "disk full");
      if (store::ModelContext* context = saved.modelContext()) context->save();
    };
    record = library.makeRecord("Weekly");
    record->setAudioRecordingEngineRawValue("coreAudioStreamingAAC");
    // Assumes that a record made by the library already has an audio path. The string is read
    // once, and the tests place and look for the published file there.
    published = record->audioFilePath()->fileSystemPath();
  }

  // Drives the retry coroutine on the test's loop and hands back its result. If none was stored,
  // the expectation below is meant to report it, and a substitute result lets the caller go on.
  RecordingSessionStopResult retry() {
    std::optional<RecordingSessionStopResult> result;
    // This has to be an EXPECT: the fatal ASSERT forms return without a value and do not compile
    // in a function that returns one.
    EXPECT_EQ(testing::runOnMainActor(loop,
                                      [&]() -> Task<void> {
                                        result = co_await ControllerAccess::retryDirectCaptureAudioPreparation(
                                            *h->controller, record);
                                      }),
              nullptr);
    return result.value_or(RecordingSessionStopResult::noActiveSession());
  }

  // Replaces whatever is at the target, since the file is opened with O_TRUNC, and reads the
  // source into memory as a whole, which suits the small tone.
  static void copyFile(const std::string& from, const std::string& to) {
    UniqueFd fd = openFile(to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    writeAll(fd.get(), TemporaryRecordLibrary::readFile(from), to);
  }

  static PrivateScratchDirectory* audioScratch_;
  static std::string audioFixture_;
  // Members are destroyed in reverse order, so the record and the harness go before the library
  // and the loop they were built on. Keep the loop and the library declared first.
  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::string stagingRoot;
  std::unique_ptr<RecordingSessionControllerHarness> h;
  std::shared_ptr<Record> record;
  std::string published;
  int saves = 0;
  bool saveFails = false;
};

PrivateScratchDirectory* RecordingSessionAudioPreparationTest::audioScratch_ = nullptr;
std::string RecordingSessionAudioPreparationTest::audioFixture_;

TEST_F(RecordingSessionAudioPreparationTest, MarkAudioReadyActsOnlyAfterTheSegmentCleanUp) {
  struct Case {
    std::optional<std::string> handoff;
    bool changes;
  };
  // With "published" the call must change nothing: no save, status still "preparing", path and
  // message kept. With "cleanupComplete" it saves once, sets "ready" and clears the hand-off
  // state, the path and the message.
  for (const Case& c : {Case{std::nullopt, false}, Case{"published", false}, Case{"cleanupComplete", true}}) {
    SCOPED_TRACE(c.handoff.value_or("absent"));
    // The same record and counter serve each row, so the values are set again before the call;
    // otherwise the result of one row would leak into the next.
    saves = 0;
    record->setAudioPreparationStatusRawValue("preparing");
    record->setAudioPreparationHandoffStateRawValue(c.handoff);
    record->setAudioPreparationArtifactPath(FileURL::file("/segments/x"));
    record->setAudioPreparationErrorMessage("earlier");
    h->controller->markAudioReady(*record);
    EXPECT_EQ(saves, c.changes ? 1 : 0);
    EXPECT_EQ(record->audioPreparationStatusRawValue(), c.changes ? "ready" : "preparing");
    EXPECT_EQ(record->audioPreparationHandoffStateRawValue(), c.changes ? std::nullopt : c.handoff);
    EXPECT_EQ(record->audioPreparationArtifactPath().has_value(), !c.changes);
    EXPECT_EQ(record->audioPreparationErrorMessage().has_value(), !c.changes);
  }
  // The loop's last row cleared the hand-off state, so it is set again to get the call as far as
  // its save. The error then leaves markAudioReady, unlike failAudioPreparation, which turns a
  // failed save into its result.
  saveFails = true;
  record->setAudioPreparationHandoffStateRawValue("cleanupComplete");
  EXPECT_THROW(h->controller->markAudioReady(*record), RecordingSessionError);
}

TEST_F(RecordingSessionAudioPreparationTest, AFailedSaveLeavesItsOwnTextOnTheRecordAndInTheResult) {
  saveFails = true;
  RecordingSessionStopResult result = ControllerAccess::failAudioPreparation(*h->controller, *record,
                                                                             "Assembly failed");
  // The text passed in, "Assembly failed", gives way to that of the save error. The saver's "disk
  // full" detail is dropped as well, leaving the type name and code 2.
  const std::string saveText = "Segmented capture audio preparation failed (RecordingSessionError code 2)";
  EXPECT_EQ(preparationFailureMessage(result), saveText);
  EXPECT_EQ(record->audioPreparationErrorMessage(), saveText);
  // The status is set on the record in memory even though the save was refused.
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
}

// The retry of a direct-capture record, from what the recording left: a
// published file that decodes makes the record ready; without one, the
// recording in the recovery folder becomes the record's audio (create-only,
// the largest file that decodes); otherwise the record fails with a text
// that names no file and says what is kept. The only move is the recovered
// file's into place; nothing is deleted.
TEST_F(RecordingSessionAudioPreparationTest, ADirectCaptureRetryPublishesWhatTheRecordingLeft) {
  const std::string recovery = RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot),
                                                                         true).fileSystemPath();
  // Both recovery files begin with the record's id in lower case and a hyphen, which ties them to
  // this record; the rest of the name tells them apart.
  const std::string prefix = joinPath(recovery, record->id().lowercaseString() + "-");
  const std::string recovered = prefix + "a0000000-0000-4000-8000-000000000000.m4a";
  const std::string damaged = prefix + "b0000000-0000-4000-8000-000000000000.m4a";
  enum class File { none, decodable, damaged };
  // Removes what an earlier row or its retry left before placing the new file, so File::none
  // really means an absent file. A failing unlink of a missing path is expected and ignored.
  const auto place = [](const std::string& path, File file) {
    ::unlink(path.c_str());
    if (file == File::decodable) copyFile(audioFixture_, path);
    if (file == File::damaged) {
      UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      writeAll(fd.get(), std::string(64 * 1024, 'x'), path);  // larger than the tone: tried first
    }
  };

  struct Case {
    const char* name;
    const char* status;
    File published, recording, damagedRecording;
    // Zero stands for no saved duration, in which case the retry has to take it from the audio.
    double savedDuration;
    std::string expected;  // empty: completed
    bool keepsAudio;       // a retry can work
  };
  using namespace recovered_audio_text;
  // In the cut-off row the damaged 64 KiB file is tried first and does not decode, so the smaller
  // tone is moved to the published path and the duration goes from 0 to about 1. In the row where
  // a damaged file has the audio's name, the good recording cannot take that path, so it stays in
  // the recovery folder and the retry fails.
  const std::vector<Case> cases{
      {"failed, published decodes", "failed", File::decodable, File::decodable, File::none, 5, "", false},
      {"preparing, published decodes", "preparing", File::decodable, File::none, File::none, 0, "", false},
      {"cut off before its audio was published", "ready", File::none, File::decodable, File::damaged, 0, "", false},
      {"quit: a duration was saved", "failed", File::none, File::decodable, File::none, 9, "", false},
      {"nothing recorded", "preparing", File::none, File::none, File::none, 0, std::string(nothingRecorded), false},
      {"only a damaged recording", "failed", File::none, File::none, File::damaged, 0,
       std::string(unreadableRecovered), true},
      {"a damaged file has the audio's name", "failed", File::damaged, File::decodable, File::none, 0,
       std::string(nameTaken), true},
      {"a damaged published file alone", "failed", File::damaged, File::none, File::none, 0,
       std::string(unreadablePublished), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place(published, c.published);
    place(recovered, c.recording);
    place(damaged, c.damagedRecording);
    record->setAudioPreparationStatusRawValue(c.status);
    // An old message that must not survive: success clears it and failure replaces it with the new
    // text.
    record->setAudioPreparationErrorMessage("The operation was cancelled.");
    record->setDuration(c.savedDuration);
    saves = 0;
    RecordingSessionStopResult result = retry();
    if (c.expected.empty()) {
      // Fatal on purpose, because the lines below read the recording result; a failure here also
      // ends the remaining rows.
      ASSERT_TRUE(std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome))
          << preparationFailureMessage(result);
      ASSERT_TRUE(result.audioRecordingResult);
      EXPECT_EQ(result.audioRecordingResult->audioURL.fileSystemPath(), published);
      EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
      EXPECT_FALSE(record->audioPreparationErrorMessage());
      // The tone lasts a second; a saved duration stays.
      if (c.savedDuration > 0) {
        // The row with 9 saved has a one-second file and still keeps 9, so the decoded length
        // fills in a missing duration and does not correct a saved one.
        EXPECT_EQ(record->duration(), c.savedDuration);
      } else {
        // The tolerance leaves room for the padding an AAC encoder adds to fill whole frames.
        EXPECT_NEAR(record->duration(), 1.0, 0.05);
      }
      // With both files present the recovery copy stays where it is. With no published file it has
      // been moved away, and with no recording there was none to begin with.
      EXPECT_EQ(pathExists(recovered), c.published != File::none && c.recording != File::none)
          << "moved into place only when the record had no audio";
    } else {
      EXPECT_EQ(preparationFailureMessage(result), c.expected);
      EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
      EXPECT_EQ(record->audioPreparationErrorMessage(), c.expected);
      // Looks at the table's text, which the checks above have just tied to both the result and
      // the record.
      EXPECT_EQ(c.expected.find('/'), std::string::npos) << "no path in the message";
      EXPECT_EQ(pathExists(recovered), c.recording != File::none);
      EXPECT_EQ(pathExists(published), c.published != File::none);
    }
    // Asked after the retry. A record that became ready is not listed, even in the first row,
    // where its recovery file still exists; a damaged recording alone does keep a failed record
    // listed.
    EXPECT_EQ(ControllerAccess::recoverableAudioRecordIDs(*h->controller).contains(record->id()), c.keepsAudio);
    EXPECT_EQ(pathExists(damaged), c.damagedRecording != File::none) << "a damaged recording is kept";
    // Success and failure each store their outcome with a single save.
    EXPECT_EQ(saves, 1);
  }
}

}  // namespace
}  // namespace korvello
