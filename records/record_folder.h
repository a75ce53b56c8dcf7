// `RecordFolder`: the persistent model of one library folder. The folder tree
// exists only through `parentID`; records point to their folder.
//
// Thread rule: used only on the thread (actor) of its model context.
// Equality compares persistent identities, never field values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/uuid.h"
#include "platform/store/persistent_model.h"

namespace korvello {

class RecordFolder final : public store::PersistentModel {
public:
  // The designated initializer's values, in declaration order.
  struct InitialValues {
    Uuid id;
    std::string name;
    std::optional<std::string> artifactDirectoryName = std::nullopt;
    std::optional<Uuid> parentID = std::nullopt;
    std::int64_t sortIndex = 0;
    bool isExpanded = false;
  };

  enum Field : std::size_t { kID, kName, kArtifactDirectoryName, kParentID, kSortIndex, kIsExpanded };

  // The designated initializer: a new object, stored once inserted into a context.
  explicit RecordFolder(const InitialValues& values);
  // The materialising initializer: declared defaults, then the loaded row.
  explicit RecordFolder(store::BackingData data);

  static const store::Entity& entity();

  Uuid id() const;
  void setID(const Uuid& id);
  std::string name() const;
  void setName(std::string name);
  std::optional<std::string> artifactDirectoryName() const;
  void setArtifactDirectoryName(std::optional<std::string> name);
  std::optional<Uuid> parentID() const;
  void setParentID(std::optional<Uuid> parentID);
  std::int64_t sortIndex() const;
  void setSortIndex(std::int64_t sortIndex);
  bool isExpanded() const;
  void setIsExpanded(bool isExpanded);

  friend bool operator==(const RecordFolder& a, const RecordFolder& b) { return a.isSameModel(b); }
};

}  // namespace korvello
