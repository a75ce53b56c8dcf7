/*
 * Builds the coordinator from its dependencies, registers it as the provider of pending
 * recoveries, and hands it out behind several interfaces. Every face is the same shared object, so
 * they all see one state and any one of them keeps it alive.
 */
#include "records/directory/record_directory_making.h"

#include <utility>

#include "records/directory/internal/record_directory_coordinator.h"

namespace korvello {

MadeRecordDirectory makeRecordDirectory(store::ModelContainer& modelContainer, RecordDirectoryDependencies dependencies) {
  auto coordinator = std::make_shared<RecordDirectoryCoordinator>(
      modelContainer, std::move(dependencies.transactionCoordinator), std::move(dependencies.recordsDirectory),
      std::move(dependencies.metadataSaver), std::move(dependencies.markdownUpdater), std::move(dependencies.trash),
      RecordDirectoryCoordinator::Hooks{}, std::move(dependencies.operationAdmission),
      std::move(dependencies.transitionBackup), std::move(dependencies.fileSystem),
      dependencies.inspectSegmentDirectory ? std::move(dependencies.inspectSegmentDirectory)
                                           : RecordDirectoryCoordinator::refusingSegmentDirectories(),
      dependencies.progressJournalOwner ? std::move(dependencies.progressJournalOwner)
                                        : RecordDirectoryCoordinator::unreadableProgressJournals());
  // Has to come before the return, which moves the pointer away.
  RecordDirectoryCoordinator::installPendingRecoveryProvider(coordinator);
  return recordDirectoryFaces(std::move(coordinator));
}

MadeRecordDirectory recordDirectoryFaces(std::shared_ptr<RecordDirectoryCoordinator> coordinator) {
  // Copied out once, so the result carries its own path value.
  const FileURL journalDirectory = coordinator->journalDirectory();
  return {.coordinator = coordinator,
          .operations = coordinator,
          .library = coordinator,
          .edits = coordinator,
          .titles = coordinator,
          .activity = coordinator,
          .journalDirectory = journalDirectory};
}

}  // namespace korvello
