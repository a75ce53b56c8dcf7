// The model container: one store file ("records.store" for the application;
// SQLite with its write-ahead-log companions) holding the entities of one
// schema, with its main context.
//
// Opening never replaces or repairs a file it cannot use: a file that is not
// readable, not a store database, damaged, or of another model gives a
// `StoreError` and is left as it was. A missing file is created whole (built
// beside it and renamed into place), so a crash never leaves half a store.
//
// Thread rule: `open` may run on any thread; the main context is then used on
// the main actor. Ownership rule: the container outlives its contexts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/durable_file_system.h"
#include "platform/store/model_context.h"
#include "platform/store/schema.h"

namespace korvello::store {

namespace detail {
struct ContainerState;
}

// What one committed save changed: the entities whose rows it inserted or
// deleted, "<entity>.<property>" of every value it changed in a row that
// stays (a relationship cleared by a deletion included), and the rows it
// inserted or whose own values it changed, in the order it wrote them.
struct SaveNotice {
  std::set<std::string> insertedOrDeleted;
  std::set<std::string> changedProperties;
  std::vector<PersistentIdentifier> writtenRows;
  bool operator==(const SaveNotice&) const = default;
};

// Ends a subscription to the container's saves when dropped. May outlive
// the container.
class SaveSubscription {
public:
  SaveSubscription() = default;
  ~SaveSubscription() { cancel(); }
  SaveSubscription(SaveSubscription&& other) noexcept;
  SaveSubscription& operator=(SaveSubscription&& other) noexcept;
  SaveSubscription(const SaveSubscription&) = delete;
  SaveSubscription& operator=(const SaveSubscription&) = delete;
  void cancel();

private:
  friend class ModelContainer;
  std::weak_ptr<detail::ContainerState> state_;
  std::uint64_t id_ = 0;
};

class ModelContainer {
public:
  // Opens the store at `path` or creates it; the creation's own file steps
  // (the private empty file, its create-only rename, the directory's
  // synchronization) go through `fileSystem`, SQLite's through the system.
  // Throws `StoreError`.
  static std::unique_ptr<ModelContainer> open(const Schema& schema, const std::string& path,
                                              DurableFileSystem& fileSystem = *DurableFileSystem::production());
  ~ModelContainer();
  ModelContainer(const ModelContainer&) = delete;
  ModelContainer& operator=(const ModelContainer&) = delete;

  const Schema& schema() const;
  const std::string& path() const;
  ModelContext& mainContext() { return *mainContext_; }

  // The change feed: `onSave` runs on the main actor once for every save
  // (`save`, `saveAttributes`) that committed in any context of this
  // container, whichever thread saved, with what that save changed; a
  // failed or empty save announces nothing. A notice posted before the subscription ends but run after it
  // is dropped. Subscribe on the main actor; the main actor must be
  // installed whenever a subscribed container saves.
  [[nodiscard]] SaveSubscription observeSaves(std::function<void(const SaveNotice&)> onSave);

private:
  friend class ModelContext;
  explicit ModelContainer(std::shared_ptr<detail::ContainerState> state);
  std::shared_ptr<detail::ContainerState> state_;
  std::unique_ptr<ModelContext> mainContext_;
};

}  // namespace korvello::store
