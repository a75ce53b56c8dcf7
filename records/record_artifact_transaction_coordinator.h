// `RecordArtifactTransactionCoordinator` makes changes to a record's files
// mutually exclusive: every writer takes the record's key and gives it back
// when done; waiters get a key strictly first-in-first-out. The shared
// `folderCommands` key serializes folder commands, which also take the keys
// of the records they touch, in ascending order of the records' UUID strings.
//
// While a record's key is held the record is marked as changing in the
// meeting-access catalog (when a projection is given), which keeps listing
// its last published entry, and published before the key is given back: the
// old entry replaced by the new in one write.
//
// Taking a key returns a `Lease` naming the holder; giving back acts only for
// the current holder, so a stray or repeated finish changes nothing.
//
// Actor: members run on its executor; callers await them from any task.
// Ownership: create with `std::make_shared` and keep it alive while tasks use
// it (cancellation handlers hold it weakly). The projection must be usable on
// the main actor, which must be running for transactions to complete.
#pragma once

#include <compare>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "records/meeting_access_projecting.h"

namespace korvello {

class RecordArtifactTransactionCoordinator final
    : public Actor,
      public std::enable_shared_from_this<RecordArtifactTransactionCoordinator> {
public:
  struct Key {
    enum class Kind { record, folderCommands };
    static Key record(const Uuid& id) { return Key{Kind::record, id}; }
    static Key folderCommands() { return Key{Kind::folderCommands, Uuid()}; }

    Kind kind = Kind::record;
    Uuid recordID;  // nil for `folderCommands`

    friend bool operator==(const Key&, const Key&) = default;
    friend std::strong_ordering operator<=>(const Key&, const Key&) = default;
  };

  // Proof of holding a key: the key and the holder's identity.
  struct Lease {
    Key key;
    Uuid holder;
    friend bool operator==(const Lease&, const Lease&) = default;
  };

  // The record keys a folder transaction holds, in ascending order of the
  // records' UUID strings.
  struct FolderTransaction {
    std::vector<Uuid> recordIDs;
    std::vector<Lease> leases;
  };

  explicit RecordArtifactTransactionCoordinator(std::shared_ptr<MeetingAccessProjecting> meetingAccess = nullptr,
                                                ThreadPoolExecutor& pool = globalExecutor());

  // The projection given at construction, or none; constant, any thread.
  const std::shared_ptr<MeetingAccessProjecting>& meetingAccess() const { return meetingAccess_; }

  // The keys held now, and the waiters per key from oldest to newest.
  Task<std::set<Key>> activeKeys();
  Task<std::map<Key, std::vector<Uuid>>> queues();

  // Takes the record's key (waiting behind earlier askers) and marks the
  // record as changing in the catalog. Throws `CancellationError` (then nothing is held)
  // or the projection's error (then the key has gone to the next waiter).
  Task<Lease> beginRecordTransaction(Uuid recordID);
  // Takes a key. Throws `CancellationError` before taking it or while waiting;
  // a task cancelled after it was handed the key still gets the lease.
  Task<Lease> acquire(Key key);
  // Gives `folderCommands` back; nothing unless the lease is the holder's.
  Task<void> releaseFolderCommands(Lease lease);
  // `releaseFolderCommands(folderCommands)`, then `beginRecordTransaction`,
  // in one visit to the coordinator: the record's key is asked for right
  // after `folderCommands` went to its next waiter. Throws as
  // `beginRecordTransaction`; `folderCommands` is given back in every case.
  Task<Lease> releaseFolderCommandsAndBeginRecordTransaction(Lease folderCommands, Uuid recordID);
  // `releaseRecordTransaction(releasing)` when given, `acquire` of
  // `folderCommands`, `releaseFolderCommands` and `acquire` of the record's
  // key, in one visit to the coordinator: the key is asked for behind every
  // folder command that was waiting. The record is not marked: its holder
  // calls `withdrawRecord` before it changes any of the record's files, or
  // gives the key back untouched with `releaseRecordTransaction`. Throws as
  // `acquire` (then nothing is held); `releasing` is given back in every
  // case.
  Task<Lease> acquireRecordKeyBehindFolderCommands(Uuid recordID, std::optional<Lease> releasing = std::nullopt);
  // The record's key and the keys taken ahead in the same visit.
  struct RecordKeys {
    Lease first;
    std::vector<Lease> ahead;
  };
  // `acquireRecordKeyBehindFolderCommands` giving back every lease of
  // `releasing` first; then, when the record's key was free and no folder
  // command holds `folderCommands`, the keys of the records of `ahead` that
  // nobody holds, taken without waiting for any (a key held by another
  // stays theirs). None of them is marked. Throws as `acquire` (then
  // nothing is held).
  Task<RecordKeys> acquireRecordKeysBehindFolderCommands(Uuid recordID, std::vector<Uuid> ahead,
                                                         std::vector<Lease> releasing);
  // `releaseRecordTransaction` of each lease, in one visit.
  Task<void> releaseRecordTransactions(std::vector<Lease> leases);
  // For a key taken without marking: marks the record as
  // `beginRecordTransaction` does. Throws the projection's error, and then
  // the key has gone to the next waiter.
  Task<void> withdrawRecord(Lease lease);
  // Takes the keys of the records (duplicates once, ascending UUID strings)
  // and marks them as changing in the catalog. On an error every key taken is given
  // back, last first. The caller holds `folderCommands` already.
  Task<FolderTransaction> beginFolderTransaction(std::vector<Uuid> recordIDs);
  // Publishes the records whose leases are still current (in one catalog
  // write) and gives their keys back, last first. Never throws.
  Task<void> finishFolderTransaction(FolderTransaction transaction);
  // Publishes the record and gives its key back, when the lease is the
  // current holder's; otherwise nothing happens. Never throws.
  Task<void> finishRecordTransaction(Lease lease);
  // Gives the record's key back without publishing the record, when the
  // lease is the current holder's: for a holder that told the projection on
  // the main actor, while it still held the key, that the record changed.
  // Never throws.
  Task<void> releaseRecordTransaction(Lease lease);
  // Whether `lease` holds its key now. Any thread: for a check made beside
  // the actor (the record file publisher's), which cannot wait for it.
  bool holds(const Lease& lease) const;

private:
  struct Waiter {
    CheckedContinuation<void> continuation;
    std::optional<Uuid> previousID;
    std::optional<Uuid> nextID;
  };
  struct WaiterQueue {
    std::optional<Uuid> headID;
    std::optional<Uuid> tailID;
    std::unordered_map<Uuid, Waiter> waiters;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      return std::hash<Uuid>()(key.recordID) ^ static_cast<std::size_t>(key.kind);
    }
  };

  // All below run on the executor.
  Task<Lease> acquireOnExecutor(Key key);
  Task<void> finishRecordTransactionOnExecutor(Lease lease);
  // On the main actor: marks the record as changing, or gives the failure.
  std::exception_ptr retractForTransaction(const Uuid& recordID);
  Task<void> waitForKey(Key key, Uuid waiterID);
  Task<void> cancelWaiter(Uuid id, Key key);
  bool isCurrent(const Lease& lease) const;
  void release(const Lease& lease);
  void enqueueWaiter(CheckedContinuation<void> continuation, const Uuid& id, const Key& key);
  // The head waiter's identity and continuation.
  std::optional<std::pair<Uuid, CheckedContinuation<void>>> dequeueFirstWaiter(const Key& key);
  void releaseInReverse(const std::vector<Lease>& leases);
  // A holder or waiter identity no other of this coordinator has had.
  Uuid newIdentity();

  const std::shared_ptr<MeetingAccessProjecting> meetingAccess_;
  // Actor state: touched only on executor().
  // A key is held exactly while it is here; the value is the holder's identity.
  std::unordered_map<Key, Uuid, KeyHash> activeKeys_;
  // Taken by every change of `activeKeys_` and by `holds`; reads on the
  // executor need no lock, as only the executor writes.
  mutable std::mutex activeKeysMutex_;
  std::unordered_map<Key, WaiterQueue, KeyHash> queues_;
  // Identities are drawn by counting from one random identity: they only
  // need to differ from each other, and a random one per key taken would
  // cost a call into the system's random source each time.
  const Uuid identityBase_ = Uuid::random();
  std::uint64_t identitiesDrawn_ = 0;
};

}  // namespace korvello
