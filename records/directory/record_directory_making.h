// `makeRecordDirectory`: the composition root's one way to the record
// directory coordinator, the one object that changes the library on disk. It
// makes the coordinator over its dependencies, installs its pending journals
// as the pending recoveries of the transaction coordinator's meeting-access
// projection, and answers it with the faces the rest of the application reads
// it through. The coordinator itself stays opaque outside the records area:
// the root passes it only to the records objects that take it.
//
// Main actor only. Ownership rule: the model container, the transaction
// coordinator and the file system must outlive the coordinator, which goes on
// the main actor.
#pragma once

#include <memory>

#include "core/file_url.h"
#include "records/directory/record_directory_activity.h"
#include "core/durable_file_system.h"
#include "records/directory/record_directory_ports.h"
#include "records/directory/record_edit_coordinating.h"
#include "records/directory/record_library_coordinating.h"
#include "records/directory/record_title_operations.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_materials_backing_up.h"
#include "records/record_operation_coordinating.h"

namespace korvello {

namespace store {
class ModelContainer;
}

class RecordDirectoryCoordinator;

// Every port is required unless it says otherwise.
struct RecordDirectoryDependencies {
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator;
  FileURL recordsDirectory;
  std::shared_ptr<RecordMetadataSaving> metadataSaver;
  std::shared_ptr<RecordMarkdownRelocating> markdownUpdater;
  std::shared_ptr<RecordItemTrashing> trash;
  std::shared_ptr<const RecordOperationAdmission> operationAdmission;
  // None: nothing is backed up before a change of the stored layout.
  std::shared_ptr<RecordMaterialsBackingUp> transitionBackup;
  std::shared_ptr<DurableFileSystem> fileSystem;
  // None: a segment directory that is present is refused.
  std::shared_ptr<SegmentDirectoryInspecting> inspectSegmentDirectory;
  // None: a progress journal is never taken for the record's own.
  std::shared_ptr<ProgressJournalOwnerReading> progressJournalOwner;
};

struct MadeRecordDirectory {
  std::shared_ptr<RecordDirectoryCoordinator> coordinator;
  // The same coordinator, as the record writers, the window's library
  // operations, the record detail, the title service and the root's launch
  // and update rules see it.
  std::shared_ptr<RecordOperationCoordinating> operations;
  std::shared_ptr<RecordLibraryCoordinating> library;
  std::shared_ptr<RecordEditCoordinating> edits;
  std::shared_ptr<RecordTitleOperations> titles;
  std::shared_ptr<RecordDirectoryActivity> activity;
  // Where it keeps its journals; standardized.
  FileURL journalDirectory;
};

MadeRecordDirectory makeRecordDirectory(store::ModelContainer& modelContainer, RecordDirectoryDependencies dependencies);

// The faces of a coordinator made elsewhere (the records area's test
// libraries), nothing installed. Not null.
MadeRecordDirectory recordDirectoryFaces(std::shared_ptr<RecordDirectoryCoordinator> coordinator);

}  // namespace korvello
