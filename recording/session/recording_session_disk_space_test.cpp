// The room left on the disk while a recording runs: measured at the rate the
// run's own files grow, told once when under ten minutes, and the recording
// goes on. The disk is a stand-in whose room the test sets; the files are
// real ones in the recovery folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/file_system.h"
#include "domain/paths/recording_audio_recovery.h"
#include "core/reserved_names.h"
#include "records/testing/temporary_record_library.h"
#include "recording/session/recording_disk_space.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"

namespace korvello {
namespace {

using testing::bothSourcesState;
using testing::RecordingSessionControllerHarness;
using testing::ScriptedAudioRecordingRuntime;
using testing::TemporaryRecordLibrary;
using ControllerAccess = RecordingSessionControllerTestAccess;

class SetDiskSpace final : public RecordingDiskSpace {
public:
  std::optional<std::int64_t> availableBytes(const std::string& path) const override {
    asked.push_back(path);
    return available;
  }
  std::optional<std::int64_t> available;
  mutable std::vector<std::string> asked;
};

class RecordingSessionDiskSpaceTest : public ::testing::Test {
protected:
  RecordingSessionDiskSpaceTest() {
    stagingRoot = joinPath(library.recordsDirectory(), reserved_names::recordingStaging);
    recovery = RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot), true).fileSystemPath();
    RecordingSessionDependencies dependencies;
    dependencies.recordingStagingRoot = FileURL::directory(stagingRoot);
    dependencies.diskSpace = disk;
    h = std::make_unique<RecordingSessionControllerHarness>(loop, dependencies);
    record = library.makeRecord("Weekly");
    const std::string run = record->id().lowercaseString() + "-" + Uuid::random().lowercaseString();
    aac = joinPath(recovery, "." + run + ".m4a.audioConverterStreamingAAC-" + Uuid::random().uuidString() + ".m4a");
    spool = joinPath(recovery, "progressive-asr-" + run + ".pcm");
    // Another run of the same record, and another record: neither is this run's rate.
    ::truncate(touched(joinPath(recovery, record->id().lowercaseString() + "-" + Uuid::random().lowercaseString() +
                                          ".m4a")).c_str(), 50'000'000);
    runtime = std::make_shared<ScriptedAudioRecordingRuntime>();
    runtime->state = bothSourcesState();
    session = h->makeSession(record, runtime, bothSourcesState(), AudioRecordingEngineID::directCaptureStreamingAAC,
                             FileURL::file(joinPath(recovery, run + ".m4a")));
    h->activate(session);
  }

  static std::string touched(const std::string& path) {
    TemporaryRecordLibrary::writeFile(path, "");
    return path;
  }

  // Records `seconds` more, the AAC growing at 16 kB/s and the spool at 64 kB/s.
  void recordFor(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      ++recorded;
      ::truncate(touched(aac).c_str(), 16'000 * recorded);
      ::truncate(touched(spool).c_str(), 64'000 * recorded);
      h->advanceSeconds(1);
    }
  }

  std::optional<RecordingSessionIssue> issue() const { return h->controller->sessionIssue(record->id()); }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::shared_ptr<SetDiskSpace> disk = std::make_shared<SetDiskSpace>();
  std::unique_ptr<RecordingSessionControllerHarness> h;
  std::string stagingRoot, recovery, aac, spool;
  std::shared_ptr<Record> record;
  std::shared_ptr<ScriptedAudioRecordingRuntime> runtime;
  std::shared_ptr<ActiveRecordingRuntime> session;
  std::int64_t recorded = 0;
};

TEST_F(RecordingSessionDiskSpaceTest, UnderTenMinutesAtTheRunsOwnRateTheRecordingSaysSoOnceAndGoesOn) {
  // Eleven minutes at 80 kB/s: nothing to tell.
  disk->available = 80'000 * 660;
  recordFor(12);
  EXPECT_EQ(issue(), std::nullopt);
  EXPECT_EQ(disk->asked.size(), 2u) << "a look every five seconds, not every second";
  EXPECT_EQ(disk->asked.front(), stagingRoot);

  // Six and a half minutes.
  disk->available = 80'000 * 390;
  recordFor(5);
  EXPECT_EQ(issue(), RecordingSessionIssue::lowDiskSpace(6));
  EXPECT_EQ(ControllerAccess::activeSession(*h->controller), session) << "the recording goes on";

  // Once per recording, however little is left.
  ControllerAccess::setIssue(*h->controller, record->id(), std::nullopt);
  disk->available = 80'000 * 30;
  recordFor(10);
  EXPECT_EQ(issue(), std::nullopt);
}

TEST_F(RecordingSessionDiskSpaceTest, AnotherProblemOnShowDefersTheNotice) {
  disk->available = 80'000 * 120;
  ControllerAccess::setIssue(*h->controller, record->id(), RecordingSessionIssue(RecordingSessionIssue::Kind::inputDeviceChanged));
  recordFor(5);
  EXPECT_EQ(issue(), RecordingSessionIssue(RecordingSessionIssue::Kind::inputDeviceChanged));
  ControllerAccess::setIssue(*h->controller, record->id(), std::nullopt);
  recordFor(5);
  EXPECT_EQ(issue(), RecordingSessionIssue::lowDiskSpace(2));
}

}  // namespace
}  // namespace korvello
