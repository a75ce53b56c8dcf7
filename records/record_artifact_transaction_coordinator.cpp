/*
 * Hands out exclusive keys for records and for folder commands, so that operations on the same
 * artifacts run one after another. A free key is taken at once; otherwise the caller waits in a
 * first-come queue for that key, and `release` passes the key straight to the next waiter. Keys
 * and queues change only on the coordinator's executor, with a mutex added for readers on other
 * threads. The begin and finish methods wrap this in calls to the meeting projection on the main
 * actor, which is told before work starts and again before the key is given back.
 */
#include "records/record_artifact_transaction_coordinator.h"

#include <algorithm>
#include <array>
#include <exception>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"

namespace korvello {

using Coordinator = RecordArtifactTransactionCoordinator;

// `meetingAccess` may be null. The transactions then only lock and unlock, and skip the main
// actor.
Coordinator::RecordArtifactTransactionCoordinator(std::shared_ptr<MeetingAccessProjecting> meetingAccess,
                                                  ThreadPoolExecutor& pool)
    : Actor(pool), meetingAccess_(std::move(meetingAccess)) {}

Task<std::set<Coordinator::Key>> Coordinator::activeKeys() {
  co_await hopTo(executor());
  std::set<Key> keys;
  for (const auto& [key, holder] : activeKeys_) keys.insert(key);
  co_return keys;
}

// Copies each queue in waiting order by following the `nextID` links from the head, since the
// order of the map of waiters says nothing about who is next.
Task<std::map<Coordinator::Key, std::vector<Uuid>>> Coordinator::queues() {
  co_await hopTo(executor());
  std::map<Key, std::vector<Uuid>> result;
  for (const auto& [key, queue] : queues_) {
    std::vector<Uuid>& ids = result[key];
    for (std::optional<Uuid> id = queue.headID; id;) {
      ids.push_back(*id);
      auto it = queue.waiters.find(*id);
      id = it == queue.waiters.end() ? std::nullopt : it->second.nextID;
    }
  }
  co_return result;
}

// The hop must come first: `acquireOnExecutor` reads and changes the key table without hopping
// itself.
Task<Coordinator::Lease> Coordinator::acquire(Key key) {
  co_await hopTo(executor());
  Lease lease = co_await acquireOnExecutor(key);
  co_return lease;
}

// Must be called on the executor. The check and the insertion have no suspension point between
// them, so two callers cannot both find the key free.
Task<Coordinator::Lease> Coordinator::acquireOnExecutor(Key key) {
  checkCancellation();
  if (activeKeys_.find(key) == activeKeys_.end()) {
    Lease lease{key, newIdentity()};
    {
      // The lock is needed only for writing. Code on the executor reads the table without it
      // because no other thread writes, while `holds` reads from elsewhere.
      const std::lock_guard lock(activeKeysMutex_);
      activeKeys_.emplace(key, lease.holder);
    }
    co_return lease;
  }
  // One identity serves as the waiter's name in the queue and later as the holder of the key, so
  // `release` can hand over without creating a lease.
  Uuid waiterID = newIdentity();
  // The handler runs on the cancelling thread: it only starts a task that
  // reaches the coordinator, where cancellation and hand-over are settled.
  std::weak_ptr<Coordinator> weak = weak_from_this();
  // Holds the coordinator weakly, so a late cancellation does not keep it alive.
  auto onCancel = [weak, waiterID, key] {
    spawnDetached(TaskPriority::medium, [weak, waiterID, key]() -> Task<void> {
      if (std::shared_ptr<Coordinator> self = weak.lock()) co_await self->cancelWaiter(waiterID, key);
    });
  };
  auto body = [this, key, waiterID] { return waitForKey(key, waiterID); };
  Task<void> waiting = withCancellationHandler(std::move(onCancel), std::move(body));
  co_await std::move(waiting);
  // Resumed with success: the key was handed over under the waiter's identity.
  co_return Lease{key, waiterID};
}

// Takes its arguments by value because the coroutine frame must own them while the caller is
// suspended; the inner lambda refers to those copies.
Task<void> Coordinator::waitForKey(Key key, Uuid waiterID) {
  co_await withCheckedThrowingContinuation<void>([this, &key, &waiterID](CheckedContinuation<void> continuation) {
    // Cancellation may have arrived before the waiter was queued. `cancelWaiter` would then find
    // nothing to remove, and without this check the waiter would stay in the queue although its
    // task is cancelled.
    if (isTaskCancelled()) {
      continuation.resumeThrowing(std::make_exception_ptr(CancellationError()));
      return;
    }
    enqueueWaiter(continuation, waiterID, key);
  });
}

Task<void> Coordinator::cancelWaiter(Uuid id, Key key) {
  co_await hopTo(executor());
  auto queueIt = queues_.find(key);
  if (queueIt == queues_.end()) co_return;
  WaiterQueue& queue = queueIt->second;
  auto it = queue.waiters.find(id);
  // Never enqueued, or already handed the key: that acquisition completes on its own.
  if (it == queue.waiters.end()) co_return;
  Waiter waiter = std::move(it->second);
  queue.waiters.erase(it);
  // Points one neighbour past the removed waiter. Without a neighbour on that side the waiter was
  // at the end, so the queue's own head or tail moves instead.
  auto relink = [&](const std::optional<Uuid>& neighbour, auto member, std::optional<Uuid>& end,
                    const std::optional<Uuid>& replacement) {
    if (!neighbour) {
      end = replacement;
    } else if (auto n = queue.waiters.find(*neighbour); n != queue.waiters.end()) {
      n->second.*member = replacement;
    } else {
      end = replacement;
    }
  };
  // With A, B, C waiting, cancelling B sets A's next to C and C's previous to A. Cancelling A
  // instead makes B the head and clears B's previous.
  relink(waiter.previousID, &Waiter::nextID, queue.headID, waiter.nextID);
  relink(waiter.nextID, &Waiter::previousID, queue.tailID, waiter.previousID);
  if (!queue.headID) queues_.erase(queueIt);
  // Resumed last, when the links are whole again. The waiter was moved out of the map, so erasing
  // the queue does not affect it.
  waiter.continuation.resumeThrowing(std::make_exception_ptr(CancellationError()));
}

// Derives identities from one base by mixing a counter into bytes 9 to 15. Count 1 flips the
// lowest bit of byte 9, and count 256 the lowest bit of byte 10. Seven bytes hold 56 bits, so
// identities of one coordinator repeat only after 2^56 draws.
Uuid Coordinator::newIdentity() {
  std::array<std::uint8_t, 16> bytes = identityBase_.bytes();
  const std::uint64_t count = ++identitiesDrawn_;
  // The variant byte (8) stays as it is.
  for (int i = 0; i < 7; ++i) bytes[static_cast<std::size_t>(9 + i)] ^= static_cast<std::uint8_t>(count >> (8 * i));
  return Uuid(bytes);
}

// Takes the mutex instead of hopping, so it can answer synchronously from any thread. The answer
// can be out of date as soon as it returns.
bool Coordinator::holds(const Lease& lease) const {
  const std::lock_guard lock(activeKeysMutex_);
  return isCurrent(lease);
}

// Takes no lock itself: call it on the executor or with the mutex held. Comparing the holder
// rejects an old lease whose key has since passed to someone else.
bool Coordinator::isCurrent(const Lease& lease) const {
  auto it = activeKeys_.find(lease.key);
  return it != activeKeys_.end() && it->second == lease.holder;
}

void Coordinator::release(const Lease& lease) {
  // Only the holder gives a key back: a stray or repeated release must not
  // hand the next waiter's key to nobody.
  auto it = activeKeys_.find(lease.key);
  if (it == activeKeys_.end() || it->second != lease.holder) return;
  auto next = dequeueFirstWaiter(lease.key);
  if (!next) {
    const std::lock_guard lock(activeKeysMutex_);
    activeKeys_.erase(it);
    return;
  }
  // The key never becomes free while waiters exist, so nobody overtakes them.
  {
    const std::lock_guard lock(activeKeysMutex_);
    it->second = next->first;
  }
  // Resumed after the table names the new holder and outside the lock, so the waiter finds its
  // lease valid and may call `holds` at once.
  next->second.resume();
}

// Both ends change the key's queue where it lies: a copy per call would make
// n waiters on one key (the launch's records behind `folderCommands`) cost
// n squared.
void Coordinator::enqueueWaiter(CheckedContinuation<void> continuation, const Uuid& id, const Key& key) {
  WaiterQueue& queue = queues_[key];
  // The old tail becomes the new waiter's previous. If A waits and B arrives, B points back to A,
  // A's next becomes B, and B is the tail.
  queue.waiters.insert_or_assign(id, Waiter{std::move(continuation), queue.tailID, std::nullopt});
  if (!queue.tailID) {
    queue.headID = id;
  } else if (auto tail = queue.waiters.find(*queue.tailID); tail != queue.waiters.end()) {
    tail->second.nextID = id;
  } else {
    queue.headID = id;
  }
  queue.tailID = id;
}

std::optional<std::pair<Uuid, CheckedContinuation<void>>> Coordinator::dequeueFirstWaiter(const Key& key) {
  auto queueIt = queues_.find(key);
  if (queueIt == queues_.end() || !queueIt->second.headID) return std::nullopt;
  WaiterQueue& queue = queueIt->second;
  Uuid headID = *queue.headID;
  auto it = queue.waiters.find(headID);
  if (it == queue.waiters.end()) return std::nullopt;
  Waiter head = std::move(it->second);
  queue.waiters.erase(it);
  queue.headID = head.nextID;
  if (head.nextID) {
    if (auto next = queue.waiters.find(*head.nextID); next != queue.waiters.end()) {
      // The new head must have no previous, because `cancelWaiter` recognises the head by that.
      next->second.previousID.reset();
    } else {
      queue.tailID.reset();
    }
  } else {
    queue.tailID.reset();
  }
  // Empty queues are dropped, so the map holds entries only for keys that somebody waits for.
  if (!queue.headID) queues_.erase(queueIt);
  return std::make_pair(headID, std::move(head.continuation));
}

void Coordinator::releaseInReverse(const std::vector<Lease>& leases) {
  for (auto it = leases.rbegin(); it != leases.rend(); ++it) release(*it);
}

// Each beginning ends on the main actor, where the record was marked: a
// caller there goes on without one more visit to this executor and back.
// Nothing of the coordinator's state is touched after the marking unless
// it failed.
Task<Coordinator::Lease> Coordinator::beginRecordTransaction(Uuid recordID) {
  co_await hopTo(executor());
  Lease lease = co_await acquireOnExecutor(Key::record(recordID));
  if (!meetingAccess_) co_return lease;
  co_await hopTo(MainActor::executor());
  // The failure comes back as a value because `co_await` is not allowed inside a catch handler,
  // and the key can be released only after hopping back.
  std::exception_ptr failure = retractForTransaction(recordID);
  if (!failure) co_return lease;
  co_await hopTo(executor());
  release(lease);
  std::rethrow_exception(failure);
}

Task<Coordinator::Lease> Coordinator::releaseFolderCommandsAndBeginRecordTransaction(Lease folderCommands,
                                                                                    Uuid recordID) {
  co_await hopTo(executor());
  // Given back before waiting for the record key, so a folder command can proceed meanwhile. It
  // stays released even if the wait below is cancelled.
  if (folderCommands.key.kind == Key::Kind::folderCommands) release(folderCommands);
  Lease lease = co_await acquireOnExecutor(Key::record(recordID));
  if (!meetingAccess_) co_return lease;
  co_await hopTo(MainActor::executor());
  std::exception_ptr failure = retractForTransaction(recordID);
  if (!failure) co_return lease;
  co_await hopTo(executor());
  release(lease);
  std::rethrow_exception(failure);
}

Task<Coordinator::Lease> Coordinator::acquireRecordKeyBehindFolderCommands(Uuid recordID,
                                                                           std::optional<Lease> releasing) {
  co_await hopTo(executor());
  // The old record key goes first: a folder command ahead in the queue may need it, and waiting
  // behind that command while holding it would block both.
  if (releasing && releasing->key.kind == Key::Kind::record && isCurrent(*releasing)) release(*releasing);
  Lease folderCommands = co_await acquireOnExecutor(Key::folderCommands());
  // The key is wanted only for its place in the queue. Once it arrives, the folder commands that
  // were ahead are done, and it goes straight on to the next waiter.
  release(folderCommands);
  Lease lease = co_await acquireOnExecutor(Key::record(recordID));
  co_return lease;
}

Task<Coordinator::RecordKeys> Coordinator::acquireRecordKeysBehindFolderCommands(Uuid recordID, std::vector<Uuid> ahead,
                                                                                std::vector<Lease> releasing) {
  co_await hopTo(executor());
  for (const Lease& lease : releasing) {
    if (lease.key.kind == Key::Kind::record && isCurrent(lease)) release(lease);
  }
  Lease folderCommands = co_await acquireOnExecutor(Key::folderCommands());
  release(folderCommands);
  const Key key = Key::record(recordID);
  // Keys are taken ahead only while nobody else changes the library: a
  // folder command that holds `folderCommands` now may want them, and a
  // held record key says that some operation is under way.
  const bool quiet = activeKeys_.find(key) == activeKeys_.end() &&
                     activeKeys_.find(Key::folderCommands()) == activeKeys_.end();
  // `quiet` is read before this line because afterwards the record's own key is active. If other
  // folder commands are waiting, the release above has already passed `folderCommands` to one of
  // them, so the check sees it as held.
  RecordKeys keys{co_await acquireOnExecutor(key), {}};
  if (!quiet) co_return keys;
  for (const Uuid& id : ahead) {
    const Key next = Key::record(id);
    // Never waited for: the launch waits for no key while it holds others.
    if (activeKeys_.find(next) != activeKeys_.end()) continue;
    // Takes the free key directly, as `acquireOnExecutor` does, but without a point where it could
    // wait or be cancelled. A repeated identity is skipped above because its key is active by
    // then.
    Lease lease{next, newIdentity()};
    {
      const std::lock_guard lock(activeKeysMutex_);
      activeKeys_.emplace(next, lease.holder);
    }
    keys.ahead.push_back(lease);
  }
  co_return keys;
}

Task<void> Coordinator::releaseRecordTransactions(std::vector<Lease> leases) {
  co_await hopTo(executor());
  for (const Lease& lease : leases) {
    if (lease.key.kind == Key::Kind::record && isCurrent(lease)) release(lease);
  }
}

// For a caller that already holds the record key, such as one from
// `acquireRecordKeyBehindFolderCommands`, which does not inform the projection. If that fails, the
// key is released here and the caller must not continue.
Task<void> Coordinator::withdrawRecord(Lease lease) {
  if (!meetingAccess_) co_return;
  co_await hopTo(MainActor::executor());
  std::exception_ptr failure = retractForTransaction(lease.key.recordID);
  if (!failure) co_return;
  co_await hopTo(executor());
  release(lease);
  std::rethrow_exception(failure);
}

// Must run on the main actor. A null result means success; an exception is returned so that the
// caller can hop before it cleans up.
std::exception_ptr Coordinator::retractForTransaction(const Uuid& recordID) {
  MainActor::assertIsolated();
  try {
    meetingAccess_->retractRecordsForTransaction({recordID});
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

Task<void> Coordinator::releaseRecordTransaction(Lease lease) {
  co_await hopTo(executor());
  if (lease.key.kind == Key::Kind::record && isCurrent(lease)) release(lease);
}

Task<void> Coordinator::finishRecordTransaction(Lease lease) {
  co_await hopTo(executor());
  co_await finishRecordTransactionOnExecutor(lease);
}

Task<void> Coordinator::finishRecordTransactionOnExecutor(Lease lease) {
  // A stale lease ends here, before the projection is told about a change that this caller no
  // longer has the right to announce.
  if (lease.key.kind != Key::Kind::record || !isCurrent(lease)) co_return;
  if (meetingAccess_) {
    // The refresh runs while the key is still held.
    co_await hopTo(MainActor::executor());
    meetingAccess_->recordsDidChange({lease.key.recordID});
    co_await hopTo(executor());
  }
  release(lease);
}

Task<void> Coordinator::releaseFolderCommands(Lease lease) {
  co_await hopTo(executor());
  if (lease.key.kind == Key::Kind::folderCommands) release(lease);
}

Task<Coordinator::FolderTransaction> Coordinator::beginFolderTransaction(std::vector<Uuid> recordIDs) {
  co_await hopTo(executor());
  // One global order for every folder transaction: ascending canonical UUID
  // strings. Two transactions over overlapping sets never wait on each other
  // in a cycle.
  std::sort(recordIDs.begin(), recordIDs.end(),
            [](const Uuid& a, const Uuid& b) { return a.uuidString() < b.uuidString(); });
  // `unique` removes only adjacent duplicates, so it depends on the sort. With A, B, A left as it
  // was, the transaction would wait for a key it already holds.
  recordIDs.erase(std::unique(recordIDs.begin(), recordIDs.end()), recordIDs.end());

  FolderTransaction transaction;
  std::exception_ptr failure;
  try {
    for (const Uuid& id : recordIDs) {
      Lease lease = co_await acquireOnExecutor(Key::record(id));
      transaction.recordIDs.push_back(id);
      transaction.leases.push_back(lease);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancelled wait leaves the leases gathered so far. They are released before the error goes
  // on, so no record stays locked by a transaction that never began.
  if (failure) {
    releaseInReverse(transaction.leases);
    std::rethrow_exception(failure);
  }
  if (meetingAccess_ && !transaction.recordIDs.empty()) {
    co_await hopTo(MainActor::executor());
    try {
      meetingAccess_->retractRecordsForTransaction(transaction.recordIDs);
    } catch (...) {
      failure = std::current_exception();
    }
    // Needed on both paths: releasing requires the executor, and the successful path also ends
    // there.
    co_await hopTo(executor());
    if (failure) {
      releaseInReverse(transaction.leases);
      std::rethrow_exception(failure);
    }
  }
  co_return transaction;
}

Task<void> Coordinator::finishFolderTransaction(FolderTransaction transaction) {
  co_await hopTo(executor());
  std::vector<Lease> held;
  std::vector<Uuid> heldIDs;
  // Keeps only leases that still hold their record key, so both the announced identities and the
  // releases leave out keys that have passed to others.
  for (const Lease& lease : transaction.leases) {
    if (lease.key.kind == Key::Kind::record && isCurrent(lease)) {
      held.push_back(lease);
      heldIDs.push_back(lease.key.recordID);
    }
  }
  if (meetingAccess_) {
    co_await hopTo(MainActor::executor());
    meetingAccess_->recordsDidChange(heldIDs);
    co_await hopTo(executor());
  }
  releaseInReverse(held);
}

}  // namespace korvello
