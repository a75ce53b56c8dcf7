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
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/record_audio_source_snapshot.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"
#include "recording/session/audio_preparation_failure_message.h"
#include "recording/session/recording_session_controller.h"
#include "recording/session/testing/recording_session_controller_harness.h"

namespace korvello {
namespace {

using Failed = RecordingSessionStopResult::AudioFinalizationFailed;
using testing::RecordingSessionControllerHarness;
using testing::TemporaryRecordLibrary;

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
  const std::string invalid = "Invalid persisted audio recording engine";
  const SegmentedCaptureAudioEngineError engineError(SegmentedCaptureAudioEngineStage::assembly, std::nullopt,
                                                     "segment 2 does not decode");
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
  };
  for (const Case& c : cases) EXPECT_EQ(audioPreparationFailureMessage(c.error), c.expected) << c.name;
  EXPECT_EQ(std::string(RecordAudioPreparationCoordinatorError().what()), "Imported recording audio is not ready");
}

class RecordingSessionAudioPreparationTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    audioScratch_ = new PrivateScratchDirectory(PrivateScratchDirectory::create("preparation-audio"));
    audioFixture_ = joinPath(audioScratch_->path(), "tone.m4a");
    testing::PrivatePulseAudioServer::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                  "sine=frequency=440:duration=1", "-c:a", "aac", audioFixture_});
  }
  static void TearDownTestSuite() {
    delete audioScratch_;
    audioScratch_ = nullptr;
  }

  RecordingSessionAudioPreparationTest() {
    stagingRoot = joinPath(library.recordsDirectory(), reserved_names::recordingStaging);
    RecordingSessionDependencies dependencies;
    dependencies.recordingStagingRoot = stagingRoot;
    dependencies.segmentedCaptureAudioPreparationService = std::make_shared<SegmentedCaptureAudioPreparationService>(
        joinPath(library.recordsDirectory(), reserved_names::segmentedCaptureSegments), std::nullopt,
        std::make_shared<testing::DecodingAudioNormalizer>());
    h = std::make_unique<RecordingSessionControllerHarness>(loop, dependencies);
    h->recordSaver = [this](Record& saved) {
      ++saves;
      if (saveFails) throw RecordingSessionError(RecordingSessionError::Case::audioFinalizationFailed, "disk full");
      if (store::ModelContext* context = saved.modelContext()) context->save();
    };
    record = library.makeRecord("Weekly");
    record->setAudioRecordingEngineRawValue("coreAudioStreamingAAC");
    published = *record->audioFilePath();
  }

  RecordingSessionStopResult retry() {
    std::optional<RecordingSessionStopResult> result;
    EXPECT_EQ(testing::runOnMainActor(loop,
                                      [&]() -> Task<void> {
                                        result = co_await h->controller->retryDirectCaptureAudioPreparation(record);
                                      }),
              nullptr);
    return result.value_or(RecordingSessionStopResult::noActiveSession());
  }

  static void copyFile(const std::string& from, const std::string& to) {
    UniqueFd fd = openFile(to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    writeAll(fd.get(), TemporaryRecordLibrary::readFile(from), to);
  }

  static PrivateScratchDirectory* audioScratch_;
  static std::string audioFixture_;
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
  for (const Case& c : {Case{std::nullopt, false}, Case{"published", false}, Case{"cleanupComplete", true}}) {
    SCOPED_TRACE(c.handoff.value_or("absent"));
    saves = 0;
    record->setAudioPreparationStatusRawValue("preparing");
    record->setAudioPreparationHandoffStateRawValue(c.handoff);
    record->setAudioPreparationArtifactPath("/segments/x");
    record->setAudioPreparationErrorMessage("earlier");
    h->controller->markAudioReady(*record);
    EXPECT_EQ(saves, c.changes ? 1 : 0);
    EXPECT_EQ(record->audioPreparationStatusRawValue(), c.changes ? "ready" : "preparing");
    EXPECT_EQ(record->audioPreparationHandoffStateRawValue(), c.changes ? std::nullopt : c.handoff);
    EXPECT_EQ(record->audioPreparationArtifactPath().has_value(), !c.changes);
    EXPECT_EQ(record->audioPreparationErrorMessage().has_value(), !c.changes);
  }
  saveFails = true;
  record->setAudioPreparationHandoffStateRawValue("cleanupComplete");
  EXPECT_THROW(h->controller->markAudioReady(*record), RecordingSessionError);
}

TEST_F(RecordingSessionAudioPreparationTest, AFailedSaveLeavesItsOwnTextOnTheRecordAndInTheResult) {
  saveFails = true;
  RecordingSessionStopResult result = h->controller->failAudioPreparation(*record, "Assembly failed");
  const std::string saveText = "Segmented capture audio preparation failed (RecordingSessionError code 2)";
  EXPECT_EQ(preparationFailureMessage(result), saveText);
  EXPECT_EQ(record->audioPreparationErrorMessage(), saveText);
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
}

// A direct-capture record left "failed" or "preparing" whose published file
// decodes is ready again; without such a file it fails with its recovery
// files listed, and nothing is deleted in either case.
TEST_F(RecordingSessionAudioPreparationTest, ADirectCaptureRetryConfirmsADecodablePublishedFile) {
  const std::string recovery = RecordingAudioRecovery::recoveryDirectory(stagingRoot, true);
  const std::string recoveryFile =
      joinPath(recovery, record->id().lowercaseString() + "-" + Uuid::random().lowercaseString() + ".m4a");
  copyFile(audioFixture_, recoveryFile);
  const std::string lines = "AAC: " + recoveryFile;

  struct Case {
    const char* name;
    const char* status;
    enum { decodable, undecodable, missing } file;
    std::optional<std::string> storedMessage;
    std::string expected;  // empty: completed
  };
  const std::vector<Case> cases{
      {"failed, decodable", "failed", Case::decodable, "Interrupted", ""},
      {"preparing, decodable", "preparing", Case::decodable, std::nullopt, ""},
      {"failed, no file", "failed", Case::missing, "Stopped early", "Stopped early\n" + lines},
      {"preparing, no file", "preparing", Case::missing, std::nullopt,
       "Audio recording finalization was interrupted\n" + lines},
      {"failed, no file, lines already in the message", "failed", Case::missing, "Stopped early\n" + lines,
       "Stopped early\n" + lines},
      {"failed, undecodable", "failed", Case::undecodable, "Interrupted",
       "Interrupted\n" + std::min(lines, "AAC: " + published) + "\n" + std::max(lines, "AAC: " + published)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(published.c_str());
    if (c.file == Case::decodable) copyFile(audioFixture_, published);
    if (c.file == Case::undecodable) {
      UniqueFd fd = openFile(published, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      writeAll(fd.get(), "not audio at all", published);
    }
    record->setAudioPreparationStatusRawValue(c.status);
    record->setAudioPreparationErrorMessage(c.storedMessage);
    saves = 0;
    RecordingSessionStopResult result = retry();
    if (c.expected.empty()) {
      EXPECT_TRUE(std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome));
      ASSERT_TRUE(result.audioRecordingResult);
      EXPECT_EQ(result.audioRecordingResult->audioURL, published);
      EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
      EXPECT_FALSE(record->audioPreparationErrorMessage());
    } else {
      EXPECT_EQ(preparationFailureMessage(result), c.expected);
      EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
      EXPECT_EQ(record->audioPreparationErrorMessage(), c.expected);
    }
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(pathExists(published), c.file != Case::missing);
    EXPECT_TRUE(pathExists(recoveryFile));
    EXPECT_TRUE(AppPaths::stagedPreparationLinks(stagingRoot, library.recordsDirectory(),
                                                 record->id().lowercaseString())
                    .empty())
        << "the staged link is gone";
  }
}

}  // namespace
}  // namespace korvello
