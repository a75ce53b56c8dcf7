// Internal to the store: what the contexts of one container share.
// Guarded by `mutex` where marked; the rest is constant after opening.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/store/schema.h"
#include "platform/store/value.h"

namespace korvello::store {
struct SaveNotice;
}

namespace korvello::store::detail {

// What one save changed, as the other contexts merge it.
struct RowChange {
  std::size_t entityIndex;
  std::int64_t primaryKey;
  bool deleted = false;
  std::vector<std::pair<std::size_t, Value>> values;  // property index and new value
};

// The changes saved by other contexts, waiting for the owning context's thread.
struct Inbox {
  std::mutex mutex;
  std::vector<RowChange> changes;  // guarded by `mutex`
};

struct ContainerState {
  ContainerState(const Schema& schema, std::string path)
      : schema(schema), path(std::move(path)), savedChanges(this->schema.entities().size()) {}

  const Schema schema;
  const std::string path;
  // Per entity index: how many saves of any context wrote rows of the entity.
  std::vector<std::atomic<std::uint64_t>> savedChanges;

  std::mutex mutex;
  // guarded by `mutex`:
  std::vector<std::int64_t> nextPrimaryKey;  // per entity index
  std::vector<std::weak_ptr<Inbox>> inboxes;
  // Told on the main actor after each committed save of any context.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const std::function<void(const SaveNotice&)>>>> saveObservers;
  std::uint64_t nextSaveObserver = 1;

  std::int64_t allocatePrimaryKey(std::size_t entityIndex) {
    std::lock_guard lock(mutex);
    return nextPrimaryKey[entityIndex]++;
  }

  void broadcast(const Inbox* from, const std::vector<RowChange>& changes) {
    if (changes.empty()) return;
    std::lock_guard lock(mutex);
    std::erase_if(inboxes, [](const std::weak_ptr<Inbox>& w) { return w.expired(); });
    for (const auto& weak : inboxes) {
      auto inbox = weak.lock();
      if (!inbox || inbox.get() == from) continue;
      std::lock_guard inboxLock(inbox->mutex);
      inbox->changes.insert(inbox->changes.end(), changes.begin(), changes.end());
    }
  }
};

// Posts one notice of a committed save to the main actor, when anyone
// listens. Callable from any thread.
void announceSave(const std::shared_ptr<ContainerState>& state, SaveNotice notice);

}  // namespace korvello::store::detail
