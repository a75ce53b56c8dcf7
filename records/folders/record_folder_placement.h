// Where a moved folder goes among its new siblings: directly before or after
// a sibling, or after all of them. Plain value.
#pragma once

#include <optional>

#include "core/uuid.h"

namespace korvello {

class RecordFolderPlacement {
public:
  enum class Kind { before, after, atEnd };

  static RecordFolderPlacement before(const Uuid& sibling) { return {Kind::before, sibling}; }
  static RecordFolderPlacement after(const Uuid& sibling) { return {Kind::after, sibling}; }
  static RecordFolderPlacement atEnd() { return {Kind::atEnd, std::nullopt}; }

  Kind kind() const { return kind_; }
  // The sibling of `before` and `after`.
  const std::optional<Uuid>& siblingID() const { return sibling_; }

  friend bool operator==(const RecordFolderPlacement&, const RecordFolderPlacement&) = default;

private:
  RecordFolderPlacement(Kind kind, std::optional<Uuid> sibling) : kind_(kind), sibling_(sibling) {}
  Kind kind_;
  std::optional<Uuid> sibling_;
};

}  // namespace korvello
