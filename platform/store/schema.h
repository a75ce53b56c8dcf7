// The schema of a model container: entities with their properties (attributes
// and to-one relationships) in declaration order, and the model version hash
// of each entity, which identifies the format of a store file.
//
// Entity descriptions are created once per model type (function-local
// statics) and must outlive every container and object that uses them.
// Immutable after construction, shareable across threads.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "platform/store/value.h"

namespace korvello::store {

class PersistentModel;
struct BackingData;

enum class DeleteRule { nullify };

struct Property {
  enum class Kind { attribute, toOne };

  std::string name;
  Kind kind = Kind::attribute;
  // Attributes:
  AttributeType type = AttributeType::string;
  bool isOptional = false;
  Value defaultValue;  // absent: no declared default
  // To-one relationships (always optional, no inverse):
  std::string destination;
  DeleteRule deleteRule = DeleteRule::nullify;

  static Property attribute(std::string name, AttributeType type, bool isOptional, Value defaultValue = {});
  static Property toOne(std::string name, std::string destination, DeleteRule rule);
};

// Builds the object that a loaded row becomes (the model's materialising
// initializer).
using MaterializeFunction = std::function<std::shared_ptr<PersistentModel>(BackingData)>;

class Entity {
public:
  // At most 64 properties; names are plain identifiers and "pk" is reserved.
  Entity(std::string name, std::vector<Property> properties, MaterializeFunction materialize);

  const std::string& name() const { return name_; }
  const std::vector<Property>& properties() const { return properties_; }
  const Property& property(std::size_t index) const { return properties_[index]; }
  std::optional<std::size_t> propertyIndex(std::string_view name) const;
  std::shared_ptr<PersistentModel> materialize(BackingData data) const;

  // SHA-256 of the entity's name and properties (name, kind, type,
  // optionality, declared default, destination, delete rule), in order.
  const Sha256Digest& versionHash() const { return versionHash_; }

private:
  std::string name_;
  std::vector<Property> properties_;
  MaterializeFunction materialize_;
  Sha256Digest versionHash_;
};

class Schema {
public:
  // Every relationship's destination must be among the entities.
  explicit Schema(std::vector<const Entity*> entities);

  const std::vector<const Entity*>& entities() const { return entities_; }
  const Entity* entity(std::string_view name) const;
  std::optional<std::size_t> entityIndex(const Entity& entity) const;
  // Entity name to model version hash: the identity of this model.
  std::map<std::string, Sha256Digest> modelVersionHashes() const;

private:
  std::vector<const Entity*> entities_;
};

}  // namespace korvello::store
