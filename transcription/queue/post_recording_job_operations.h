// The main-actor operations the composition root gives the post-recording
// processor and the job queue: the job snapshot of the stored record, the
// record's file transaction taken and given back through the
// record-operation gate, the record's progress journal (opened when a job
// first asks for it, kept open while the job runs, upgraded from the older
// plain form behind a backup of the record's files), the live transcript
// published into the record's files, and the registration of a recording's
// progressive job.
//
// Every operation that touches a record first checks that the record still
// belongs to the job: stored, attached, post-recording status pending, the
// job's identity, and for a job registered while recording, the recording
// attempt registered now. Otherwise it throws
// `LocalPostRecordingProcessorError::currentRecordMissing` and touches no file.
//
// Main actor: every operation hops there first (registration and release
// are called there). Ownership rule: the operations hold the store container
// by reference (it must outlive them) and the coordinators and the backup
// service shared; the registered contexts, open journals and leases of
// running jobs live in state shared by the operations, touched only on the
// main actor.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "transcription/processor/local_post_recording_processor.h"

namespace korvello {

namespace store {
class ModelContainer;
}
class DataTransitionBackup;
class RecordDirectoryCoordinator;
class RecordArtifactTransactionCoordinator;
class RecordDocumentSynchronizer;

struct PostRecordingJobOperations {
  LocalPostRecordingProcessor::SnapshotProvider snapshotProvider;
  LocalPostRecordingProcessor::ReadyAcquire readyAcquire;
  LocalPostRecordingProcessor::ReadyRelease readyRelease;
  LocalPostRecordingProcessor::CheckpointLoader checkpointLoader;
  LocalPostRecordingProcessor::PreliminaryPublisher preliminaryPublisher;
  LocalPostRecordingProcessor::FinalCheckpointPublisher finalCheckpointPublisher;
  // For the job queue: the progressive job of a recording, registered for
  // its record (replacing an earlier one), and forgotten again together with
  // the record's open journal and its live transcript publication.
  std::function<void(const PostRecordingJobContext&)> registerProgressiveContext;
  std::function<void(const Uuid& recordID)> releasePublicationContext;

  // Without `transitionBackup` a journal in the older form cannot be upgraded.
  static PostRecordingJobOperations make(store::ModelContainer& container,
                                         std::shared_ptr<RecordDirectoryCoordinator> recordDirectoryCoordinator,
                                         std::shared_ptr<RecordArtifactTransactionCoordinator> transactions,
                                         std::shared_ptr<RecordDocumentSynchronizer> documentSynchronizer,
                                         std::shared_ptr<DataTransitionBackup> transitionBackup,
                                         std::string recordsDirectory);
};

}  // namespace korvello
