// What a recording's start reads of its record and hands its runtime: the
// checked snapshot of the record's settings, the resolution of the chosen
// microphone, and the segmented capture's hooks, which change the record's
// segment directory only inside its transaction and against its current
// artifact path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture/microphone_device_catalog.h"
#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "audio/runtime/testing/fake_recording_parts.h"
#include "audio/segmented_capture/segmented_capture_segment_store.h"
#include "core/durable_write.h"
#include "core/error_causes.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "records/directory/record_directory_coordinator_error.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"
#include "records/testing/test_record.h"
#include "recording/session/internal/recording_record_snapshot_reading.h"
#include "recording/session/internal/segmented_capture_recording_hooks.h"
#include "transcription/core/local_transcription_configuration_snapshot.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;
using Manifest = SegmentedCaptureSegmentManifest;
using Status = SegmentedCaptureManifestStatus;
using Store = SegmentedCaptureSegmentStore;

std::string describeError(const std::exception_ptr& error) { return error ? localizedDescription(error) : "<none>"; }

// One record whose segment directory exists before each test body starts. The helpers run a
// coroutine on the test's loop to its end and hand back what it threw, so a null result means
// success: EXPECT_FALSE(update(...)) reads as "did not fail".
class SegmentHooksTest : public ::testing::Test {
public:
  SegmentHooksTest() {
    // The fake directory and transactionIsFree share this one coordinator; with two, a key left
    // behind by a hook would go unseen.
    directory->coordinator = transactions;
    record = library.makeRecord("Weekly");
    // Beside the record's file, in the record's own directory.
    segmentsRoot = joinPath(TemporaryRecordLibrary::recordDirectory(*record), reserved_names::segmentedCaptureSegments);
    live = joinPath(library.root(), "live");
    // The directory is named by the record's id in lower case, and the renamed one further down
    // keeps that last component.
    segmentDirectory = joinPath(segmentsRoot, record->id().lowercaseString());
    // The hooks find the segment directory through this path and refuse to work when it is
    // cleared.
    record->setAudioPreparationArtifactPath(FileURL::file(segmentDirectory));
    Store::Options options;
    // Live files go outside the segments root, so a commit has to move a file rather than find it
    // already in place.
    options.liveOutputRoot = FileURL::directory(live);
    engineStore = std::make_shared<Store>(FileURL::directory(segmentsRoot), std::move(options));
    const Uuid id = record->id();
    // Called on the store directly and not through a hook, so the directory's count of begun
    // operations is still 0 when a test starts.
    EXPECT_FALSE(testing::runOnMainActor(
        loop, [&]() -> Task<void> { (void)co_await engineStore->createSegmentDirectory(id, AudioRecordingEngineID::segmentedCapture); }));
  }

  // One segment recorded into the live-output root; its file is text, which
  // the store moves without decoding.
  std::string liveSegment(std::int64_t ordinal) {
    // The coroutine returns nothing, so the path leaves it through this captured local.
    std::string file;
    const Uuid id = record->id();
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      // Needs a manifest that still records, so a test that opens the preparation must ask for its
      // live files beforehand.
      file = co_await engineStore->nextLiveSegmentURL(id, token.value, ordinal, segmentDirectory);
    }));
    // Puts a file at the path the store gave, so that a commit has something to move.
    writeDataAtomically("AUDIO", file);
    return file;
  }
  // Depends on the ordinal alone, so two calls with the same ordinal compare equal and a test can
  // rebuild what it committed.
  static SegmentedCaptureManifestSegment segment(std::int64_t ordinal) {
    return {ordinal, segmentFileName(ordinal), {AudioInputSource::microphone}, "usb", 1.0};
  }

  // Builds new hooks on each call from the fixture's current pointers. Hooks meant to outlive one
  // of those pointers must be made before it is reset.
  std::shared_ptr<SegmentedCaptureSegmentTransactions> segmentTransactions() {
    return segmentedCaptureSegmentTransactions(record, directory, token, stagingRoot());
  }
  // Makes the live file first, in a run of the loop of its own, then commits it through the hooks.
  // The live file is asked for by segmentDirectory and not by the record's artifact path, so it
  // can still be made once that path is cleared and the error returned is the hook's. On failure
  // the manifest argument is left untouched.
  std::exception_ptr commit(std::int64_t ordinal, std::optional<Manifest>* manifest = nullptr) {
    auto hooks = segmentTransactions();
    const std::string file = liveSegment(ordinal);
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      Manifest committed = co_await hooks->commitSegment(*engineStore, FileURL::file(file), segment(ordinal));
      if (manifest) *manifest = committed;
    });
  }
  std::exception_ptr update(Status status, std::optional<std::string> diagnostic,
                            std::optional<Manifest>* manifest = nullptr) {
    auto hooks = segmentTransactions();
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      Manifest updated = co_await hooks->updateManifestStatus(status, diagnostic);
      if (manifest) *manifest = updated;
    });
  }
  // Opens the sources and releases the preparation in the same run. When opening throws, the store
  // argument stays as it was and there is nothing to release.
  std::exception_ptr open(std::shared_ptr<Store>* store = nullptr) {
    auto hooks = segmentTransactions();
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      auto opened = co_await hooks->openPreparationSources();
      if (store) *store = opened.first;
      co_await opened.first->releasePreparation(*opened.second);
    });
  }
  // The manifest as it stands on disk, whatever its segments.
  static Manifest readManifest(const std::string& folder) {
    // Decodes the file without going through a store, so a manifest can be read even after one of
    // its segment files was deleted. One that does not decode becomes a default manifest.
    return decodeSegmentManifest(TemporaryRecordLibrary::readFile(joinPath(folder, std::string(kSegmentManifestFileName))))
        .value_or(Manifest{});
  }
  // Looks at the keys of every record, not just this one: true means that no transaction at all is
  // still held.
  bool transactionIsFree() {
    std::set<RecordArtifactTransactionCoordinator::Key> keys;
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> { keys = co_await transactions->activeKeys(); }));
    return keys.empty();
  }
  FileURL stagingRoot() const {
    return FileURL::directory(joinPath(library.recordsDirectory(), reserved_names::recordingStaging));
  }

  // Declared first and so destroyed last: the stores, coordinators and record below go before the
  // loop their coroutines ran on.
  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactions =
      std::make_shared<RecordArtifactTransactionCoordinator>();
  std::shared_ptr<testing::FakeRecordDirectoryCoordinator> directory =
      std::make_shared<testing::FakeRecordDirectoryCoordinator>();
  std::shared_ptr<Record> record;
  std::string segmentsRoot, live, segmentDirectory;
  std::shared_ptr<Store> engineStore;
  // The same token names the live files and builds the hooks, so both sides speak for one
  // recording.
  const RecordingRuntimeToken token = RecordingRuntimeToken::random();
};

TEST_F(SegmentHooksTest, TheSegmentsRootFollowsTheRecordsCurrentFile) {
  auto provider = segmentedCaptureSegmentsRootProvider(record, FileURL::directory("/captured/root"));
  // The fallback root differs from the record's own, so this can only have come from the record's
  // file path.
  EXPECT_EQ(provider->currentSegmentsRoot(), FileURL::directory(segmentsRoot));
  // Nothing is created at this path; the root is worked out from the text. The file's parent is
  // Team/2025-03-05-Weekly, and the segments root is expected directly inside it.
  const std::string moved = joinPath(library.recordsDirectory(), "Team/2025-03-05-Weekly/Weekly-record.md");
  record->setRecordFilePath(FileURL::file(moved));
  EXPECT_EQ(provider->currentSegmentsRoot(),
            FileURL::directory(joinPath(parentPath(moved), reserved_names::segmentedCaptureSegments)))
      << "read again on every call";
  // An empty path has no directory to offer, so the root given at construction is used.
  record->setRecordFilePath(FileURL::file(""));
  EXPECT_EQ(provider->currentSegmentsRoot(), FileURL::directory("/captured/root"));
  // The only pointer the test has to this record is a temporary, which ends with this statement,
  // before the provider is asked.
  auto orphan = segmentedCaptureSegmentsRootProvider(library.makeRecord("Gone"), FileURL::directory("/captured/root"));
  EXPECT_EQ(orphan->currentSegmentsRoot(), FileURL::directory("/captured/root"))
      << "the record is held weakly and is gone";
}

TEST_F(SegmentHooksTest, TheHooksCommitOpenAndMarkTheRecordsSegmentsInsideItsTransaction) {
  std::optional<Manifest> committed;
  // An ASSERT, because the lines below dereference the manifest that only a successful commit
  // fills in.
  ASSERT_FALSE(commit(0, &committed));
  ASSERT_TRUE(committed);
  EXPECT_EQ(committed->segments, (std::vector<SegmentedCaptureManifestSegment>{segment(0)}));
  EXPECT_EQ(committed->status, Status::recording) << "the committer sets no status";
  EXPECT_EQ(directory->beginRecordOperationCount, 1);
  EXPECT_TRUE(transactionIsFree());

  std::optional<Manifest> updated;
  ASSERT_FALSE(update(Status::failed, "the stream stopped", &updated));
  EXPECT_EQ(updated->status, Status::failed);
  EXPECT_EQ(readManifest(segmentDirectory).diagnostic, "the stream stopped");
  ASSERT_FALSE(update(Status::recording, std::nullopt));
  EXPECT_FALSE(readManifest(segmentDirectory).diagnostic) << "an absent diagnostic clears it";

  std::shared_ptr<Store> opened;
  ASSERT_FALSE(open(&opened));
  // The hook must not hand out the store the capture writes with, though both are rooted at the
  // same segments directory.
  EXPECT_NE(opened, engineStore) << "a store of its own";
  EXPECT_EQ(opened->configuredRootDirectory(), FileURL::directory(segmentsRoot));
  EXPECT_EQ(opened->configuredStagingRootDirectory(), stagingRoot());
  // Opening itself moves the status on; the last update had left it at recording.
  EXPECT_EQ(readManifest(segmentDirectory).status, Status::preparing);
  // One operation for each hook call: one commit, two updates and one opening make 4.
  EXPECT_EQ(directory->beginRecordOperationCount, 4);
  EXPECT_TRUE(transactionIsFree());

  // The record's artifact path moved with a rename: the hooks follow it.
  const std::string movedRoot = joinPath(joinPath(library.recordsDirectory(), "Team"), reserved_names::segmentedCaptureSegments);
  // The rename needs its target's parent to exist.
  createDirectories(movedRoot, 0700);
  const std::string moved = joinPath(movedRoot, record->id().lowercaseString());
  ASSERT_EQ(::rename(segmentDirectory.c_str(), moved.c_str()), 0);
  // The directory on disk and the record's path have to change together; the hooks know the new
  // place only from the record.
  record->setAudioPreparationArtifactPath(FileURL::file(moved));
  ASSERT_FALSE(update(Status::failed, "moved"));
  EXPECT_EQ(readManifest(moved).diagnostic, "moved");
}

TEST_F(SegmentHooksTest, AHookThatCannotWorkSaysWhyAndNeverKeepsTheTransaction) {
  // An artifact path cleared: every hook refuses, the transaction is finished.
  record->setAudioPreparationArtifactPath(std::nullopt);
  // The list is built before the loop body runs, left to right, so all three hooks have been
  // called by the first check.
  for (const std::exception_ptr& error : {commit(9), update(Status::failed, "x"), open()}) {
    EXPECT_EQ(describeError(error), "Segmented capture preparation artifacts are unavailable");
    EXPECT_TRUE(holdsException<RecordingSessionError>(error));
  }
  // Three refusals still count three operations: the artifact path is looked at after the
  // operation has begun, which is why each refusal also has to finish it.
  EXPECT_EQ(directory->beginRecordOperationCount, 3);
  EXPECT_TRUE(transactionIsFree());
  record->setAudioPreparationArtifactPath(FileURL::file(segmentDirectory));

  // Opening fails at a missing segment: the manifest already says preparing.
  ASSERT_FALSE(commit(0));
  // The next live file, made while the manifest still records.
  const std::string laterFile = liveSegment(1);
  ::unlink(joinPath(segmentDirectory, segmentFileName(0)).c_str());
  // The status is written before the segments are checked, and the failure does not put the old
  // one back.
  EXPECT_TRUE(open());
  EXPECT_EQ(readManifest(segmentDirectory).status, Status::preparing);
  EXPECT_TRUE(transactionIsFree());

  // Beginning the record operation fails: the error, and no finish.
  directory->beginFailure = std::make_exception_ptr(std::runtime_error("operations are closed"));
  // The failure comes out of the hook unchanged, not wrapped in an error of the session.
  EXPECT_EQ(describeError(update(Status::failed, "x")), "operations are closed");
  directory->beginFailure = nullptr;

  // The directory coordinator released: its transaction coordinator serves.
  auto hooks = segmentTransactions();
  // Leaves the fixture's pointer null from here on, so the hooks built below for the unstored
  // record get no directory coordinator either. The transaction coordinator lives on through the
  // fixture's own pointer.
  directory.reset();
  EXPECT_FALSE(testing::runOnMainActor(
      loop, [&]() -> Task<void> { (void)co_await hooks->updateManifestStatus(Status::failed, "alone"); }));
  EXPECT_EQ(readManifest(segmentDirectory).diagnostic, "alone");
  EXPECT_TRUE(transactionIsFree());

  // The record released (one no context keeps): nothing is begun.
  const std::string file = laterFile;
  // Has the same id and segment directory as the fixture's record, so what sets these hooks apart
  // is that their record is gone.
  auto unstored = testing::makeTestRecord(record->id(), "Weekly");
  unstored->setAudioPreparationArtifactPath(FileURL::file(segmentDirectory));
  auto unstoredHooks = segmentedCaptureSegmentTransactions(unstored, directory, token, stagingRoot());
  unstored.reset();
  // Starts at a case the test does not expect, so an exception of another type fails the
  // comparison below.
  RecordDirectoryCoordinatorError::Case refused = RecordDirectoryCoordinatorError::Case::recordNotFound;
  const std::exception_ptr error =
      testing::runOnMainActor(loop, [&]() -> Task<void> { (void)co_await unstoredHooks->commitSegment(*engineStore, FileURL::file(file), segment(1)); });
  try {
    std::rethrow_exception(error);
  } catch (const RecordDirectoryCoordinatorError& e) {
    refused = e.errorCase();
  } catch (...) {
  }
  EXPECT_EQ(refused, RecordDirectoryCoordinatorError::Case::recordNotAttached);
  EXPECT_TRUE(pathExists(file)) << "the live file stays where it is";
  EXPECT_TRUE(transactionIsFree());
}

// ---- The record's snapshot -------------------------------------------------------------

TEST_F(SegmentHooksTest, TheSnapshotCopiesTheRecordAndRefusesWhatCannotBeCapturedInto) {
  const RecordingRecordSnapshot snapshot = recordingRecordSnapshot(*record);
  EXPECT_EQ(snapshot.id, record->id());
  EXPECT_EQ(snapshot.title, "Weekly");
  EXPECT_EQ(snapshot.duration, record->duration());
  EXPECT_EQ(snapshot.transcriptFormat, TranscriptFormat::frequentTimecodes);
  EXPECT_EQ(snapshot.recordTranscriptionMode, RecordTranscriptionMode::postRecordingLocal);
  EXPECT_EQ(snapshot.fullAudioWhisperCppModel, WhisperModel::largeV3TurboQ8_0);
  EXPECT_EQ(snapshot.audioRecordingEngineID, AudioRecordingEngineID::directCaptureStreamingAAC);
  EXPECT_EQ(snapshot.cloudAPIBaseURL, "") << "an absent service address reads as empty";
  EXPECT_EQ(snapshot.recordFilePath, fileSystemPathOf(record->recordFilePath()));
  EXPECT_EQ(snapshot.audioFilePath, fileSystemPathOf(record->audioFilePath()));
  record->setAudioFilePath(std::nullopt);
  EXPECT_FALSE(recordingRecordSnapshot(*record).audioFilePath) << "no error of the snapshot";

  // Stands for the three exception types, so that each row can name the one it expects.
  enum class Refusal { configuration, audioSource, importedFile };
  struct Row {
    const char* name;
    std::function<void(Record&)> arrange;
    Refusal refusal;
  };
  // Each row changes a fresh record. Together they fix the order of the checks: configuration
  // first, then the audio source, then the refusal of imported audio.
  const std::vector<Row> rows{
      {"imported audio",
       [](Record& r) {
         r.setAudioOriginRawValue("importedFile");
         // Imported audio is consistent only without an engine. Clearing it gets the record past
         // the source check, to the refusal of imported files.
         r.setAudioRecordingEngineRawValue(std::nullopt);
       },
       Refusal::importedFile},
      {"imported audio with a broken configuration first",
       [](Record& r) {
         r.setAudioOriginRawValue("importedFile");
         r.setAudioRecordingEngineRawValue(std::nullopt);
         // Breaks a second thing in a record that would be refused anyway; the configuration error
         // has to win.
         r.setTranscriptFormatRawValue("poem");
       },
       Refusal::configuration},
      {"imported audio with an engine: the source's own error",
       [](Record& r) { r.setAudioOriginRawValue("importedFile"); }, Refusal::audioSource},
      {"captured audio without an engine",
       [](Record& r) { r.setAudioRecordingEngineRawValue(std::nullopt); }, Refusal::audioSource},
      {"an unknown engine", [](Record& r) { r.setAudioRecordingEngineRawValue("tape"); }, Refusal::audioSource},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::shared_ptr<Record> candidate = library.makeRecord(row.name);
    row.arrange(*candidate);
    // Stays empty when no exception is thrown, which equals no row's refusal, so an accepted
    // record fails the row.
    std::optional<Refusal> refused;
    try {
      (void)recordingRecordSnapshot(*candidate);
    } catch (const LocalTranscriptionConfigurationSnapshotError&) {
      refused = Refusal::configuration;
    } catch (const RecordAudioSourceSnapshotError&) {
      refused = Refusal::audioSource;
    } catch (const RecordingRecordSnapshotError&) {
      refused = Refusal::importedFile;
    }
    EXPECT_EQ(refused, row.refusal);
  }
}

TEST(MicrophoneResolutionTest, ASelectionResolvesToItsDeviceAFallbackOrNothing) {
  const MicrophoneDevice usb{7, "usb", "USB Mic"};
  const MicrophoneDevice desk{8, "desk", "Desk Mic"};
  // The stored name matches neither device, so only the UID can lead to the USB microphone.
  const MicrophoneSelection usbSelection = MicrophoneSelection::device("usb", "Old USB name");
  struct Row {
    const char* name;
    MicrophoneSelection selection;
    std::vector<MicrophoneDevice> devices;
    std::optional<MicrophoneDevice> systemDefault;
    MicrophoneResolution expected;
  };
  // The lists are ordered to rule out lucky answers. In the first row desk is both first and the
  // default, yet usb must be chosen; in the second usb is first, yet the default desk stands in. A
  // fallback keeps the selection that was asked for beside the device used instead.
  const std::vector<Row> rows{
      {"found by its UID, whatever its name", usbSelection, {desk, usb}, desk, MicrophoneSelected{usb}},
      {"missing, the default stands in", MicrophoneSelection::device("gone", "Gone"), {usb, desk}, desk,
       MicrophoneFallback{MicrophoneSelection::device("gone", "Gone"), desk}},
      {"missing and no devices", usbSelection, {}, std::nullopt, MicrophoneUnavailable{usbSelection}},
      {"the system default", MicrophoneSelection::systemDefault(), {usb, desk}, desk, MicrophoneSelected{desk}},
      {"no default, another device", MicrophoneSelection::systemDefault(), {usb}, std::nullopt,
       MicrophoneFallback{MicrophoneSelection::systemDefault(), usb}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FakeMicrophoneDevices devices;
    devices.devices_ = row.devices;
    devices.systemDefault_ = row.systemDefault;
    EXPECT_EQ(resolveMicrophoneSelection(row.selection, devices), row.expected);
  }
}

}  // namespace
}  // namespace korvello
