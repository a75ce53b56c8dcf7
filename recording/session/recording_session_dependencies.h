// `RecordingSessionDependencies`: the collaborators a recording session
// needs, fixed when the controller is made, and the record transaction that
// file work on a record holds: a record operation of the record directory
// coordinator when there is one, else none (the runtime then writes the
// record's files itself).
//
// Main actor only: every action runs there, and the transactions are begun
// and finished there. Ownership rule: a value; copies share the held
// transactions, so begin and finish may be called on different copies.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "audio/capture/microphone_device_catalog.h"
#include "audio/runtime/audio_engine_runtime_context.h"
#include "audio/runtime/audio_recording_runtime.h"
#include "audio/runtime/factory/audio_recording_runtime_factory.h"
#include "core/concurrency/task.h"
#include "core/durable_file_system.h"
#include "core/uuid.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "domain/settings/microphone_selection.h"
#include "records/edit/record_file_publisher.h"
#include "recording/session/recording_disk_space.h"
#include "recording/session/recording_session_test_hooks.h"
#include "transcription/queue/progressive_recording_jobs.h"
#include "transcription/queue/recording_record_snapshot.h"

namespace korvello {

class Record;
class RecordOperationCoordinating;
class SegmentedCaptureAudioPreparationService;

// The microphone selection of the settings.
class MicrophoneSelectionReading {
public:
  virtual ~MicrophoneSelectionReading() = default;
  // Always the system default.
  static std::shared_ptr<MicrophoneSelectionReading> systemDefault();
  virtual MicrophoneSelection microphoneSelection() const = 0;
};

struct RecordingSessionDependencies {
  std::shared_ptr<MicrophoneDeviceProviding> microphoneDevices;
  std::shared_ptr<MicrophoneSelectionReading> microphoneSelection = MicrophoneSelectionReading::systemDefault();
  std::shared_ptr<AudioRecordingRuntimeMaking> audioRuntimes = AudioRecordingRuntimeMaking::none();
  std::shared_ptr<SegmentedCaptureAudioPreparationService> segmentedCaptureAudioPreparationService;
  FileURL segmentedCaptureSegmentsRoot;  // ".screen-capture-kit-segments" in the records directory
  // The one way to a record's lease; none where the records are not guarded.
  std::shared_ptr<RecordOperationCoordinating> recordDirectoryCoordinator;
  FileURL recordingStagingRoot;  // ".recording-staging" in the records directory
  // The staging area's recovery folder is looked at through it; never null.
  std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production();
  // The room left where the recording's files grow.
  std::shared_ptr<const RecordingDiskSpace> diskSpace = RecordingDiskSpace::fileSystem();
  // How the recording's audio lands in the record's folder.
  RecordFilePublisher audioPublisher;
  // Hooks for tests; none in the application.
  std::shared_ptr<RecordingSessionTestHooks> testHooks = RecordingSessionTestHooks::none();
  // The job queue's progressive jobs, told of the feed once capture runs
  // and of its failures; none where no queue takes them.
  std::shared_ptr<ProgressiveRecordingJobs> progressiveJobs = ProgressiveRecordingJobs::none();

  // Begins the record's transaction; the callee's error propagates and then
  // nothing is held.
  Task<void> beginRecordTransaction(std::shared_ptr<Record> record) const;
  // Ends the record's most recently begun transaction; never fails.
  Task<void> finishRecordTransaction(Uuid recordID) const;
  // Lands the recording's audio in the record's folder through
  // `audioPublisher`, showing the lease of the record's latest transaction
  // when one is held. Main actor; throws as `RecordFilePublisher::publish`.
  PublishedRecordFile publishAudio(const Record& record, const std::string& staged, const std::string& destination,
                                   const RecordFilePublication& publication = {}) const;

private:
  struct HeldTransactions;
  std::shared_ptr<HeldTransactions> held_ = makeHeldTransactions();
  static std::shared_ptr<HeldTransactions> makeHeldTransactions();
};

}  // namespace korvello
