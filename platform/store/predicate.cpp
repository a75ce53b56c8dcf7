/*
 * Builds predicates as immutable trees, each factory wrapping one `Node` in a shared pointer to
 * const, so that copies and combined predicates share their operands' nodes instead of duplicating
 * them.
 */
#include "platform/store/predicate.h"

#include "platform/store/persistent_model.h"

namespace korvello::store {

Predicate Predicate::compare(std::string property, Op op, Value value) {
  return Predicate(std::make_shared<const Node>(
      Node{Node::Kind::compare, std::move(property), op, std::move(value), {}}));
}

Predicate Predicate::isAbsent(std::string property) {
  return Predicate(std::make_shared<const Node>(Node{Node::Kind::isAbsent, std::move(property), Op::equal, {}, {}}));
}

// Only the key enters the comparison, not the target's entity, so the target must belong to the
// relationship's destination.
Predicate Predicate::relatesTo(std::string property, const std::optional<PersistentIdentifier>& target) {
  if (!target) return isAbsent(std::move(property));
  return equal(std::move(property), target->primaryKey);
}

Predicate Predicate::allOf(std::vector<Predicate> operands) {
  // `Op::equal` only fills the field here; the kind decides how a node is read.
  return Predicate(std::make_shared<const Node>(Node{Node::Kind::allOf, {}, Op::equal, {}, std::move(operands)}));
}

Predicate Predicate::anyOf(std::vector<Predicate> operands) {
  return Predicate(std::make_shared<const Node>(Node{Node::Kind::anyOf, {}, Op::equal, {}, std::move(operands)}));
}

Predicate Predicate::negate(Predicate operand) {
  return Predicate(std::make_shared<const Node>(Node{Node::Kind::negate, {}, Op::equal, {}, {std::move(operand)}}));
}

}  // namespace korvello::store
