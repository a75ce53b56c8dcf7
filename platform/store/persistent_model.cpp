/*
 * Holds a model object's property values and connects them to its observers and its context. A
 * loaded object starts with a packed row and no slots: `stored` decodes a property at its first
 * read, `storage` claims a slot for a write without decoding, and `markDecoded` frees the row once
 * each property has been claimed. `setValue` and `setRelatedObject` write inside `withMutation`
 * and then report to the context, so observers run before the context hears of the change. The
 * initialize functions and `storeValue` tell nobody.
 */
#include "platform/store/persistent_model.h"

#include <cassert>

#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "platform/store/row_image.h"

namespace korvello::store {

namespace {
Value normalized(const Property& property, Value value) {
  if (auto date = std::get_if<Date>(&value); date && property.type == AttributeType::date) return storedDate(*date);
  return value;
}
}  // namespace

PersistentModel::PersistentModel(const Entity& entity) : entity_(&entity), values_(entity.properties().size()) {
  for (std::size_t i = 0; i < values_.size(); ++i) values_[i] = entity.property(i).defaultValue;
}

PersistentModel::PersistentModel(const Entity& entity, BackingData data)
    : entity_(&entity), primaryKey_(data.primaryKey) {
  assert(data.entity == &entity);
  // An entity without properties takes the other path: no property would ever be marked decoded,
  // so the row would never be freed.
  if (data.row && !entity.properties().empty()) {
    assert(data.row->size() == entity.properties().size());
    row_ = std::move(data.row);
    return;
  }
  values_ = std::move(data.values);
  values_.resize(entity.properties().size());
  // The declared defaults stand where the row has no value.
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (isAbsent(values_[i])) values_[i] = entity.property(i).defaultValue;
  }
}

PersistentModel::~PersistentModel() = default;

namespace {
std::uint64_t bit(std::size_t property) { return std::uint64_t{1} << property; }
// A shift by 64 is undefined, so a full mask is a case of its own. Three properties give 8 - 1 =
// 7, the three low bits.
std::uint64_t allProperties(std::size_t count) { return count >= 64 ? ~std::uint64_t{0} : bit(count) - 1; }
}  // namespace

// May free the row, so a caller that needs the row's value takes it first. The slots are sized
// here once and never again, which keeps references to them valid.
void PersistentModel::markDecoded(std::size_t property) const {
  if (values_.empty()) values_.resize(entity_->properties().size());
  decodedMask_ |= bit(property);
  // Every property read or replaced: the row has nothing more to give.
  if (decodedMask_ == allProperties(values_.size())) row_.reset();
}

void PersistentModel::decode(std::size_t property) const {
  Value value = row_->value(property);
  // The declared default stands where the row has no value.
  if (isAbsent(value)) value = entity_->property(property).defaultValue;
  // Comes after the value was copied out of the row, which this call may free, and before the slot
  // is assigned, which this call may have to create.
  markDecoded(property);
  values_[property] = std::move(value);
}

const Value& PersistentModel::stored(std::size_t property) const {
  if (row_ && !(decodedMask_ & bit(property))) decode(property);
  return values_[property];
}

// The slot counts as decoded before the caller assigns it, so the row's old value is never read
// again. With two properties, writing the first gives mask 1 and keeps the row; reading the second
// gives mask 3 and frees it.
Value& PersistentModel::storage(std::size_t property) {
  if (row_) markDecoded(property);
  return values_[property];
}

// A text view points into the row, the slot or the entity's default, so it must be used before the
// property is written or the row freed.
detail::ValueView PersistentModel::view(std::size_t property) const {
  if (row_ && !(decodedMask_ & bit(property))) {
    auto view = row_->view(property);
    if (!view.isText && isAbsent(view.scalar)) return detail::viewOf(entity_->property(property).defaultValue);
    return view;
  }
  return detail::viewOf(values_[property]);
}

std::optional<PersistentIdentifier> PersistentModel::persistentModelID() const {
  if (!primaryKey_) return std::nullopt;
  return PersistentIdentifier{entity_, *primaryKey_};
}

bool PersistentModel::isSameModel(const PersistentModel& other) const {
  if (this == &other) return true;
  return primaryKey_ && other.primaryKey_ && entity_ == other.entity_ && *primaryKey_ == *other.primaryKey_;
}

const Value& PersistentModel::value(std::size_t property) const {
  registrar_.access(property);
  return stored(property);
}

void PersistentModel::setValue(std::size_t property, Value value) {
  assert(entity_->property(property).kind == Property::Kind::attribute);
  value = normalized(entity_->property(property), std::move(value));
  // Observers are told even when the new value equals the old one; those registered with
  // `beforeWrite` still read the old value.
  registrar_.withMutation(property, [&] { storage(property) = std::move(value); });
  if (context_) context_->objectChanged(*this, property);
}

// Dropping the remembered target keeps `relatedObject` from returning an object that belonged to
// the replaced key.
void PersistentModel::storeValue(std::size_t property, Value value) {
  if (entity_->property(property).kind == Property::Kind::toOne) {
    std::erase_if(pendingTargets_, [property](const auto& entry) { return entry.first == property; });
  }
  storage(property) = normalized(entity_->property(property), std::move(value));
}

std::shared_ptr<PersistentModel> PersistentModel::pendingTarget(std::size_t property) const {
  for (const auto& [index, target] : pendingTargets_) {
    if (index == property) return target;
  }
  return nullptr;
}

std::shared_ptr<PersistentModel> PersistentModel::relatedObject(std::size_t property) const {
  registrar_.access(property);
  const Property& p = entity_->property(property);
  assert(p.kind == Property::Kind::toOne);
  auto target = pendingTarget(property);
  if (auto key = std::get_if<std::int64_t>(&stored(property))) {
    if (context_) return context_->resolve(*context_->container().schema().entity(p.destination), *key);
    // Without a context nothing can be loaded, so only the remembered target can answer, and only
    // while its key still matches the stored one.
    if (target && target->primaryKey_ == *key && !target->deleted_) return target;
    return nullptr;
  }
  // The slot is absent, yet a target set before it had a key may be remembered.
  return target && !target->deleted_ ? target : nullptr;
}

void PersistentModel::setRelatedObject(std::size_t property, std::shared_ptr<PersistentModel> target) {
  assert(entity_->property(property).kind == Property::Kind::toOne);
  assert(!target || target->entity().name() == entity_->property(property).destination);
  registrar_.withMutation(property, [&] { initializeRelatedObject(property, target); });
  if (!context_) return;
  // Inserting gives the target its key, which the slot lacked when the mutation wrote it.
  // Observers told after the write already found the target through `pendingTargets_`.
  if (target && !target->context_) {
    context_->insert(target);
    storage(property) = *target->primaryKey_;
  }
  context_->objectChanged(*this, property);
}

void PersistentModel::initializeValue(std::size_t property, Value value) {
  storage(property) = normalized(entity_->property(property), std::move(value));
}

void PersistentModel::initializeRelatedObject(std::size_t property, std::shared_ptr<PersistentModel> target) {
  // Erasing first keeps at most one remembered target per property.
  std::erase_if(pendingTargets_, [property](const auto& entry) { return entry.first == property; });
  if (!target) {
    storage(property) = std::monostate{};
    return;
  }
  // Reads the key before `target` is moved from below.
  storage(property) = target->primaryKey_ ? Value(*target->primaryKey_) : Value();
  pendingTargets_.emplace_back(property, std::move(target));
}

}  // namespace korvello::store
