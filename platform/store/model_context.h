// A model context: the place where objects are inserted, fetched, changed,
// deleted and saved. Each context has its own connection to the store file;
// the saves of one context reach the others of the same container, which
// merge them at their next fetch, save or `processPendingChanges()`.
//
// Thread rule: a context and its objects are used on one thread (actor) at a
// time; different contexts may run on different threads. Ownership rule: the
// container must outlive its contexts; a context keeps objects with unsaved
// changes alive and detaches the objects it registered when it goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/store/model_saving.h"
#include "platform/store/persistent_model.h"
#include "platform/store/predicate.h"

namespace korvello::store {

class ModelContainer;

class ModelContext final : public ModelSaving {
public:
  // A further context on the container (the main one is the container's).
  explicit ModelContext(ModelContainer& container);
  ~ModelContext();
  ModelContext(const ModelContext&) = delete;
  ModelContext& operator=(const ModelContext&) = delete;

  ModelContainer& container() const;

  // Gives the object an identity in this context; it is written at the next
  // save. Relationship targets without a context are inserted with it.
  void insert(const std::shared_ptr<PersistentModel>& object);

  // The objects of `entity` that match, in order, with this context's unsaved
  // changes applied. Throws `StoreError`.
  std::vector<std::shared_ptr<PersistentModel>> fetch(const Entity& entity, const FetchDescriptor& descriptor = {});
  template <class T>
  std::vector<std::shared_ptr<T>> fetch(const FetchDescriptor& descriptor = {}) {
    auto objects = fetch(T::entity(), descriptor);
    std::vector<std::shared_ptr<T>> result;
    result.reserve(objects.size());
    for (auto& object : objects) result.push_back(std::static_pointer_cast<T>(std::move(object)));
    return result;
  }

  // The one object of `T` whose "id" attribute is `id`, with this context's
  // unsaved changes applied; null when there is none. The store looks it up
  // by predicate and limit instead of loading every object. Throws `StoreError`.
  template <class T>
  std::shared_ptr<T> fetchByID(const Uuid& id) {
    FetchDescriptor descriptor;
    descriptor.predicate = Predicate::equal("id", id);
    descriptor.fetchLimit = 1;
    auto objects = fetch(T::entity(), descriptor);
    return objects.empty() ? nullptr : std::static_pointer_cast<T>(std::move(objects.front()));
  }

  // The object with this identity, registered or loaded; null when its row is gone.
  std::shared_ptr<PersistentModel> model(const PersistentIdentifier& id);

  // Marks the object deleted and clears the to-one relationships of this
  // context's objects that point at it (delete rule nullify).
  void deleteModel(const std::shared_ptr<PersistentModel>& object);

  // Writes every pending change in one transaction. On failure throws
  // `StoreError` and the objects keep their unsaved values.
  void save() override;
  bool hasChanges() const;

  // Writes only these attributes of one saved object, in a transaction of
  // its own, then shows the written values on the object (observers are
  // told) without counting them as unsaved changes; the object's other
  // unsaved changes stay pending. Throws `StoreError` (then neither the store
  // nor the object changes), also for an object whose row is not saved yet.
  void saveAttributes(PersistentModel& object, const std::vector<std::pair<std::size_t, Value>>& values);

  // Merges what other contexts saved; with autosave on, then saves (a failure
  // is logged and the changes stay pending).
  void processPendingChanges();

  // A number that grows whenever what a fetch of `entity` gives may have
  // changed: objects of it inserted, changed or deleted in this context, or
  // rows of it saved by any context of the container (merged at the next
  // fetch). While it stands still, a fetch gives the same objects with the
  // same values. The numbers of two contexts never meet.
  std::uint64_t changeGeneration(const Entity& entity) const;

  bool autosaveEnabled() const;
  void setAutosaveEnabled(bool enabled);

private:
  friend class PersistentModel;
  friend class ModelContainer;
  void objectChanged(PersistentModel& object, std::size_t property);
  std::shared_ptr<PersistentModel> resolve(const Entity& entity, std::int64_t primaryKey);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello::store
