#include "records/directory/record_library_settlement.h"

#include <set>
#include <utility>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/record.h"

namespace korvello {

namespace {

std::optional<ListedLibrary> listingOf(const std::weak_ptr<LibraryUnderSettlement>& library) {
  if (auto caller = library.lock()) return caller->listedLibrary();
  return std::nullopt;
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
  if (std::optional<ListedLibrary> listed = listingOf(library)) {
    if (!alive.expired()) {
      unsettled = co_await directory->reconcilePlacements(std::move(listed->records), std::move(listed->folders));
    }
    co_await hopTo(MainActor::executor());
  }
  if (library.expired()) co_return;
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
