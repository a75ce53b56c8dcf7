// What a fetch asks for: an optional predicate over the properties of one
// entity, sort keys and a limit. A predicate is evaluated by the store (as
// SQL with bound values) and, for objects with unsaved changes, in memory;
// both give the same answer. Plain values, shareable across threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/value.h"

namespace korvello::store {

struct PersistentIdentifier;

class Predicate {
public:
  enum class Op { equal, notEqual, less, lessOrEqual, greater, greaterOrEqual };

  // An absent property value never satisfies a comparison.
  static Predicate compare(std::string property, Op op, Value value);
  static Predicate equal(std::string property, Value value) { return compare(std::move(property), Op::equal, std::move(value)); }
  static Predicate isAbsent(std::string property);
  static Predicate isPresent(std::string property) { return negate(isAbsent(std::move(property))); }
  // A to-one relationship that points at `target` (absent: points nowhere).
  static Predicate relatesTo(std::string property, const std::optional<PersistentIdentifier>& target);
  static Predicate allOf(std::vector<Predicate> operands);
  static Predicate anyOf(std::vector<Predicate> operands);
  static Predicate negate(Predicate operand);

  struct Node;
  const Node& node() const { return *node_; }

private:
  explicit Predicate(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

struct Predicate::Node {
  enum class Kind { compare, isAbsent, allOf, anyOf, negate };
  Kind kind;
  std::string property;
  Op op = Op::equal;
  Value value;
  std::vector<Predicate> operands;
};

struct SortKey {
  std::string property = {};
  bool ascending = true;
};

struct FetchDescriptor {
  std::optional<Predicate> predicate = std::nullopt;
  std::vector<SortKey> sortBy = {};  // ties keep the order of insertion into the store
  std::optional<std::size_t> fetchLimit = std::nullopt;
};

}  // namespace korvello::store
