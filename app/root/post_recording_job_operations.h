// The main-actor operations the composition root gives the post-recording
// processor: the job snapshot of the stored record, the record's file
// transaction taken and given back through the record-operation gate, and
// the record's progress journal (loaded, saved per change, and stored as the
// proof of an incomplete end), and the live transcript published into the
// record's files through the document synchronizer.
//
// Main actor: every operation hops there first. Ownership rule: the
// operations hold the store container by reference (it must outlive them)
// and the coordinators shared; the leases of running jobs live in a map
// shared by the operations, touched only on the main actor.
#pragma once

#include <memory>
#include <string>

#include "transcription/processor/local_post_recording_processor.h"

namespace korvello {

namespace store {
class ModelContainer;
}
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

  static PostRecordingJobOperations make(store::ModelContainer& container,
                                         std::shared_ptr<RecordDirectoryCoordinator> recordDirectoryCoordinator,
                                         std::shared_ptr<RecordArtifactTransactionCoordinator> transactions,
                                         std::shared_ptr<RecordDocumentSynchronizer> documentSynchronizer,
                                         std::string recordsDirectory);
};

}  // namespace korvello
