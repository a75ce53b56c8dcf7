#include "records/folders/record_folder_command_section.h"

#include <exception>

#include "core/concurrency/cancellation.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/directory/internal/record_directory_coordinator.h"

namespace korvello {

Task<void> withFolderCommandSection(RecordDirectoryCoordinator& coordinator,
                                    std::function<Task<void>()> settlePendingFolderJournals,
                                    std::function<Task<void>()> operation) {
  // Counted from here to the end, however the section ends.
  RecordDirectoryCoordinator::ActiveOperation counted = coordinator.beginOperation();
  RecordArtifactTransactionCoordinator& transactions = *coordinator.transactionCoordinator();
  RecordArtifactTransactionCoordinator::Lease lease =
      co_await transactions.acquire(RecordArtifactTransactionCoordinator::Key::folderCommands());
  std::exception_ptr failure;
  try {
    if (settlePendingFolderJournals) co_await settlePendingFolderJournals();
    co_await operation();
  } catch (...) {
    failure = std::current_exception();
  }
  // The key goes back before the count comes down, on every path.
  co_await transactions.releaseFolderCommands(lease);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace korvello
