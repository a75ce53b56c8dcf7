// The base of every persistent model class: the object's backing storage (one
// `Value` per property of its entity), its persistent identity, its owning
// model context, its deleted flag and its observation registrar.
//
// A model class derives from `PersistentModel`, describes its entity once
// (a static `Entity` whose materialise function calls the class's
// materialising constructor) and offers typed accessors over `value` and
// `setValue`. Objects are created with `std::make_shared`.
//
// Thread rule: an object is used only on the thread (actor) of its model
// context; before insertion, by its creator. Even reads are not shared across
// threads: the first read of a loaded property decodes it in place.
// Ownership rule: the context keeps objects with unsaved changes alive; the
// caller keeps the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/store/observation.h"
#include "platform/store/schema.h"
#include "platform/store/value.h"

namespace korvello::store {

class ModelContext;

namespace detail {
class RowImage;
struct ValueView;
struct RowImageDeleter {
  void operator()(const RowImage* row) const noexcept;
};
using RowImagePtr = std::unique_ptr<const RowImage, RowImageDeleter>;
}  // namespace detail

// The store's identifier of one row; equality and hashing of model objects.
struct PersistentIdentifier {
  const Entity* entity = nullptr;
  std::int64_t primaryKey = 0;
  friend bool operator==(const PersistentIdentifier&, const PersistentIdentifier&) = default;
};

// The values of one loaded row, handed to the materialising constructor:
// either `values` or, as the store hands them, the compact `row` that the
// object decodes one property at a time when it is first read.
struct BackingData {
  const Entity* entity = nullptr;
  std::int64_t primaryKey = 0;
  std::vector<Value> values = {};  // one per property; absent where the row has none
  detail::RowImagePtr row = nullptr;
};

class PersistentModel : public std::enable_shared_from_this<PersistentModel> {
public:
  virtual ~PersistentModel();
  PersistentModel(const PersistentModel&) = delete;
  PersistentModel& operator=(const PersistentModel&) = delete;

  const Entity& entity() const { return *entity_; }
  // Absent until the object is inserted into a context.
  std::optional<PersistentIdentifier> persistentModelID() const;
  // Absent until inserted, and again once a deletion has been saved.
  ModelContext* modelContext() const { return context_; }
  bool isDeleted() const { return deleted_; }
  // Unsaved changes to attributes of an object that is in a context.
  bool hasChanges() const { return changedMask_ != 0; }
  ObservationRegistrar& observationRegistrar() const { return registrar_; }

  // Same persistent identity; objects without one are equal only to themselves.
  bool isSameModel(const PersistentModel& other) const;

  // Attribute access by property index, with observation: the getter
  // registers the read, the setter notifies observers around the write.
  const Value& value(std::size_t property) const;
  void setValue(std::size_t property, Value value);

  // To-one relationships: the target object, resolved in the owning context.
  std::shared_ptr<PersistentModel> relatedObject(std::size_t property) const;
  void setRelatedObject(std::size_t property, std::shared_ptr<PersistentModel> target);

protected:
  // A fresh backing storage: declared defaults, every other value absent.
  explicit PersistentModel(const Entity& entity);
  // Adoption of a loaded row: declared defaults first, then the row's values.
  PersistentModel(const Entity& entity, BackingData data);

  // Construction-time assignment: no observation, no change tracking.
  void initializeValue(std::size_t property, Value value);
  void initializeRelatedObject(std::size_t property, std::shared_ptr<PersistentModel> target);

private:
  friend class ModelContext;
  void storeValue(std::size_t property, Value value);
  // The current value, decoded from the loaded row on first use.
  const Value& stored(std::size_t property) const;
  // The slot a write replaces (nothing is decoded).
  Value& storage(std::size_t property);
  // The current value for comparing, without decoding it.
  detail::ValueView view(std::size_t property) const;
  void decode(std::size_t property) const;
  void markDecoded(std::size_t property) const;

  const Entity* entity_;
  // One slot per property; while `row_` is held, a slot is valid once its
  // bit is in `decodedMask_` (the vector is sized at the first decoding).
  mutable std::vector<Value> values_;
  mutable detail::RowImagePtr row_;
  mutable std::uint64_t decodedMask_ = 0;
  // Targets of relationships set before the target had an identity.
  std::vector<std::pair<std::size_t, std::shared_ptr<PersistentModel>>> pendingTargets_;
  std::shared_ptr<PersistentModel> pendingTarget(std::size_t property) const;
  std::optional<std::int64_t> primaryKey_;
  ModelContext* context_ = nullptr;
  bool persisted_ = false;  // the row exists in the store
  bool pending_ = false;    // listed among the context's unsaved objects
  bool deleted_ = false;
  std::uint64_t changedMask_ = 0;  // properties changed since the last save
  mutable ObservationRegistrar registrar_;
};

}  // namespace korvello::store

template <>
struct std::hash<korvello::store::PersistentIdentifier> {
  std::size_t operator()(const korvello::store::PersistentIdentifier& id) const noexcept {
    return std::hash<const void*>()(id.entity) ^ (std::hash<std::int64_t>()(id.primaryKey) * 31);
  }
};
