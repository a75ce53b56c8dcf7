/*
 * Checks the described model and derives its version hashes. An Entity validates its names when it
 * is built, writes itself as one canonical text in property order and keeps the digest of that
 * text. A Schema then refers to finished entities by pointer, checks that relationship
 * destinations resolve among them and gathers their hashes by name. Invalid descriptions throw
 * `std::invalid_argument` from the constructors, so the lookups work on checked data.
 */
#include "platform/store/schema.h"

#include <cassert>
#include <stdexcept>

#include "platform/store/persistent_model.h"

namespace korvello::store {

namespace {

// Spells out the ASCII ranges, so the result does not depend on the locale. A digit may not come
// first: "a1" passes, "1a" and "" do not.
bool isIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// These words go into the hashed text: changing one changes the version hash of the entities that
// use the type.
std::string_view typeName(AttributeType type) {
  switch (type) {
    case AttributeType::uuid: return "uuid";
    case AttributeType::string: return "string";
    case AttributeType::date: return "date";
    case AttributeType::double_: return "double";
    case AttributeType::boolean: return "boolean";
    case AttributeType::int64: return "int64";
  }
  return "?";
}

// The type prefix keeps equal-looking defaults apart: the text "1" gives `string:1`, the integer 1
// gives `int64:1`. A date is what remains after the other alternatives, hence the plain
// `std::get`.
std::string describeDefault(const Value& v) {
  if (isAbsent(v)) return "none";
  if (auto s = std::get_if<std::string>(&v)) return "string:" + *s;
  if (auto u = std::get_if<Uuid>(&v)) return "uuid:" + u->uuidString();
  if (auto d = std::get_if<double>(&v)) return "double:" + std::to_string(*d);
  if (auto b = std::get_if<bool>(&v)) return *b ? "boolean:1" : "boolean:0";
  if (auto i = std::get_if<std::int64_t>(&v)) return "int64:" + std::to_string(*i);
  return "date:" + std::to_string(secondsSince1970(std::get<Date>(v)));
}

}  // namespace

Property Property::attribute(std::string name, AttributeType type, bool isOptional, Value defaultValue) {
  Property p;
  p.name = std::move(name);
  p.kind = Kind::attribute;
  p.type = type;
  p.isOptional = isOptional;
  p.defaultValue = std::move(defaultValue);
  return p;
}

Property Property::toOne(std::string name, std::string destination, DeleteRule rule) {
  Property p;
  p.name = std::move(name);
  p.kind = Kind::toOne;
  p.type = AttributeType::int64;
  p.isOptional = true;
  p.destination = std::move(destination);
  p.deleteRule = rule;
  return p;
}

Entity::Entity(std::string name, std::vector<Property> properties, MaterializeFunction materialize)
    : name_(std::move(name)), properties_(std::move(properties)), materialize_(std::move(materialize)) {
  // Names become SQL identifiers: only plain identifiers are accepted, so no
  // text of the schema can change a statement.
  if (!isIdentifier(name_) || name_ == "store_metadata") throw std::invalid_argument("invalid entity name " + name_);
  if (properties_.size() > 64) throw std::invalid_argument("too many properties in " + name_);
  // An entity Book with one required text property title becomes "entity Book" and then "attribute
  // title string required default=none", each ended by a newline.
  std::string canonical = "entity " + name_ + "\n";
  for (const auto& p : properties_) {
    if (!isIdentifier(p.name) || p.name == "pk") throw std::invalid_argument("invalid property name " + p.name);
    // Type and optionality are left out here, as `Property::toOne` fixes both.
    if (p.kind == Property::Kind::toOne) {
      canonical += "toOne " + p.name + " " + p.destination + " nullify\n";
    } else {
      canonical += "attribute " + p.name + " " + std::string(typeName(p.type)) +
                   (p.isOptional ? " optional" : " required") + " default=" + describeDefault(p.defaultValue) + "\n";
    }
  }
  versionHash_ = sha256(canonical);
}

std::optional<std::size_t> Entity::propertyIndex(std::string_view name) const {
  for (std::size_t i = 0; i < properties_.size(); ++i) {
    if (properties_[i].name == name) return i;
  }
  return std::nullopt;
}

std::shared_ptr<PersistentModel> Entity::materialize(BackingData data) const { return materialize_(std::move(data)); }

Schema::Schema(std::vector<const Entity*> entities) : entities_(std::move(entities)) {
  // Runs after `entities_` is filled, because `entity()` searches it; an entity may therefore
  // refer to itself or to a later one.
  for (const Entity* e : entities_) {
    for (const auto& p : e->properties()) {
      if (p.kind == Property::Kind::toOne && entity(p.destination) == nullptr) {
        throw std::invalid_argument("relationship " + p.name + " names an unknown entity " + p.destination);
      }
    }
  }
}

const Entity* Schema::entity(std::string_view name) const {
  for (const Entity* e : entities_) {
    if (e->name() == name) return e;
  }
  return nullptr;
}

// Matches by address, not by name: another Entity object with the same name gives no index.
std::optional<std::size_t> Schema::entityIndex(const Entity& entity) const {
  for (std::size_t i = 0; i < entities_.size(); ++i) {
    if (entities_[i] == &entity) return i;
  }
  return std::nullopt;
}

std::map<std::string, Sha256Digest> Schema::modelVersionHashes() const {
  std::map<std::string, Sha256Digest> hashes;
  for (const Entity* e : entities_) hashes[e->name()] = e->versionHash();
  return hashes;
}

}  // namespace korvello::store
