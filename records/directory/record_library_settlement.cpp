#include "records/directory/record_library_settlement.h"

#include <set>
#include <utility>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_file_system.h"
#include "core/log.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/record_directory_making.h"
#include "records/edit/record_edit_files.h"
#include "records/edit/record_editor.h"
#include "records/record.h"

namespace korvello {

namespace {

std::optional<ListedLibrary> listingOf(const std::weak_ptr<LibraryUnderSettlement>& library) {
  if (auto caller = library.lock()) return caller->listedLibrary();
  return std::nullopt;
}

const Logger& settlementLog() {
  static const Logger logger("com.korvello.Records", "LibrarySettlement");
  return logger;
}

// Finishes the edits a crash cut short, so that the catalog publishes each
// record as its edit ended. The records' folders are listed on the shared
// pool: thousands of listings would hold the window's loop.
Task<void> finishInterruptedEdits(std::shared_ptr<RecordDirectoryCoordinator> directory,
                                  std::vector<std::shared_ptr<Record>> records) {
  std::vector<std::pair<Uuid, FileURL>> folders;
  for (const auto& record : records) {
    if (std::optional<FileURL> folder = recordEditDirectory(*record)) folders.emplace_back(record->id(), *folder);
  }
  TaskHandle<std::set<Uuid>> listing =
      spawn(TaskPriority::medium, globalExecutor(), [folders = std::move(folders)]() -> Task<std::set<Uuid>> {
        const std::shared_ptr<DurableFileSystem> files = DurableFileSystem::production();
        std::set<Uuid> interrupted;
        for (const auto& [id, folder] : folders) {
          if (hasInterruptedRecordEdit(*files, folder, id)) interrupted.insert(id);
        }
        co_return interrupted;
      });
  const std::set<Uuid> interrupted = co_await listing.value();
  co_await hopTo(MainActor::executor());
  const std::shared_ptr<RecordEditCoordinating> edits = recordDirectoryFaces(directory).edits;
  for (const auto& record : records) {
    if (!interrupted.contains(record->id()) || record->modelContext() == nullptr) continue;
    try {
      const RecordEditor editor(edits, *record->modelContext());
      Task<void> finishing = editor.finishInterruptedEdit(record);
      co_await std::move(finishing);
    } catch (...) {
      // Left for the record's next edit, which finishes it first.
      settlementLog().error("The interrupted edit of record {} was not finished: {}", record->id().uuidString(),
                            describe(std::current_exception()));
    }
    co_await hopTo(MainActor::executor());
  }
}

// A free function, not a member: the run must not refer to a settlement
// that may go while it waits. Each step checks `alive` first, because the
// records and the store it works on are the owner's.
Task<void> settle(std::weak_ptr<const LibrarySettlement> alive, std::shared_ptr<RecordDirectoryCoordinator> directory,
                  std::shared_ptr<InterruptedAudioPreparations> preparations,
                  std::weak_ptr<LibraryUnderSettlement> library) {
  co_await hopTo(MainActor::executor());
  if (alive.expired() || library.expired()) co_return;

  std::exception_ptr failure;
  try {
    co_await directory->settleCommittedDeletions();
  } catch (const CancellationError&) {
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  // A failed settlement is the caller's to show; the rest goes on.
  if (failure) {
    if (auto caller = library.lock()) caller->directoryOperationsFailed(failure);
  }

  std::set<Uuid> unsettled;
  std::vector<std::shared_ptr<Record>> placed;
  if (std::optional<ListedLibrary> listed = listingOf(library)) {
    if (!alive.expired()) {
      placed = listed->records;
      unsettled = co_await directory->reconcilePlacements(std::move(listed->records), std::move(listed->folders));
    }
    co_await hopTo(MainActor::executor());
  }
  if (library.expired()) co_return;
  std::erase_if(placed, [&](const std::shared_ptr<Record>& record) { return unsettled.contains(record->id()); });
  if (!placed.empty() && !alive.expired()) {
    co_await finishInterruptedEdits(directory, std::move(placed));
    if (library.expired()) co_return;
  }
  if (!alive.expired()) directory->refreshMeetingAccess(unsettled);

  // Listed again: the reconciliation may have changed what the caller lists.
  if (std::optional<ListedLibrary> listed = listingOf(library)) {
    std::vector<std::shared_ptr<Record>> kept;
    for (auto& record : listed->records) {
      if (!unsettled.contains(record->id())) kept.push_back(std::move(record));
    }
    if (!alive.expired()) co_await preparations->resumeInterruptedPreparations(std::move(kept));
    co_await hopTo(MainActor::executor());
  }
}

}  // namespace

std::shared_ptr<RecordLibrarySettlement> RecordLibrarySettlement::make(
    std::shared_ptr<RecordDirectoryCoordinator> directory, std::shared_ptr<InterruptedAudioPreparations> preparations) {
  return std::make_shared<RecordLibrarySettlement>(std::move(directory), std::move(preparations));
}

RecordLibrarySettlement::RecordLibrarySettlement(std::shared_ptr<RecordDirectoryCoordinator> directory,
                                                 std::shared_ptr<InterruptedAudioPreparations> preparations)
    : directory_(std::move(directory)), preparations_(std::move(preparations)) {}

Task<void> RecordLibrarySettlement::settleLibrary(std::weak_ptr<LibraryUnderSettlement> library) {
  return settle(weak_from_this(), directory_, preparations_, std::move(library));
}

}  // namespace korvello
