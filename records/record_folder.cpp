/*
 * Describes a library folder to the store and gives typed access to its fields. Each getter and
 * setter goes through the value slot named by `Field`, with absent optionals converted by the
 * helpers of `model_values.h`. No field is kept in the class itself, so the store's base class
 * holds the whole state.
 */
#include "records/record_folder.h"

#include "records/model_values.h"

namespace korvello {

using store::AttributeType;
using store::Property;

// The properties stand in the order of `Field`, so a new field must take the same place in both
// lists: `kParentID` is 3 and `parentID` is the fourth property. The last argument is true for
// just the two fields that the class exposes as optionals. The entity is built on the first call
// and keeps its address, which the schema takes.
const store::Entity& RecordFolder::entity() {
  static const store::Entity entity(
      "RecordFolder",
      {
          Property::attribute("id", AttributeType::uuid, false),
          Property::attribute("name", AttributeType::string, false),
          Property::attribute("artifactDirectoryName", AttributeType::string, true),
          Property::attribute("parentID", AttributeType::uuid, true),
          Property::attribute("sortIndex", AttributeType::int64, false),
          Property::attribute("isExpanded", AttributeType::boolean, false),
      },
      [](store::BackingData data) { return std::make_shared<RecordFolder>(std::move(data)); });
  return entity;
}

RecordFolder::RecordFolder(const InitialValues& v) : PersistentModel(entity()) {
  initializeValue(kID, v.id);
  initializeValue(kName, v.name);
  initializeValue(kArtifactDirectoryName, detail::optionalValue(v.artifactDirectoryName));
  initializeValue(kParentID, detail::optionalValue(v.parentID));
  initializeValue(kSortIndex, v.sortIndex);
  initializeValue(kIsExpanded, v.isExpanded);
}

// Used by the factory in `entity()`, which hands over the backing data.
RecordFolder::RecordFolder(store::BackingData data) : PersistentModel(entity(), std::move(data)) {}

Uuid RecordFolder::id() const { return detail::get<Uuid>(value(kID)); }
void RecordFolder::setID(const Uuid& id) { setValue(kID, id); }
std::string RecordFolder::name() const { return detail::get<std::string>(value(kName)); }
void RecordFolder::setName(std::string name) { setValue(kName, std::move(name)); }
std::optional<std::string> RecordFolder::artifactDirectoryName() const {
  return detail::getOptional<std::string>(value(kArtifactDirectoryName));
}
void RecordFolder::setArtifactDirectoryName(std::optional<std::string> name) {
  setValue(kArtifactDirectoryName, detail::optionalValue(name));
}
std::optional<Uuid> RecordFolder::parentID() const { return detail::getOptional<Uuid>(value(kParentID)); }
void RecordFolder::setParentID(std::optional<Uuid> parentID) { setValue(kParentID, detail::optionalValue(parentID)); }
std::int64_t RecordFolder::sortIndex() const { return detail::get<std::int64_t>(value(kSortIndex)); }
void RecordFolder::setSortIndex(std::int64_t sortIndex) { setValue(kSortIndex, sortIndex); }
bool RecordFolder::isExpanded() const { return detail::get<bool>(value(kIsExpanded)); }
void RecordFolder::setIsExpanded(bool isExpanded) { setValue(kIsExpanded, isExpanded); }

}  // namespace korvello
