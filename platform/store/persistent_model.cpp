#include "platform/store/persistent_model.h"

#include <cassert>

#include "platform/store/model_container.h"
#include "platform/store/model_context.h"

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
    : entity_(&entity), values_(std::move(data.values)), primaryKey_(data.primaryKey) {
  assert(data.entity == &entity);
  values_.resize(entity.properties().size());
  // The declared defaults stand where the row has no value.
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (isAbsent(values_[i])) values_[i] = entity.property(i).defaultValue;
  }
}

PersistentModel::~PersistentModel() = default;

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
  return values_[property];
}

void PersistentModel::setValue(std::size_t property, Value value) {
  assert(entity_->property(property).kind == Property::Kind::attribute);
  value = normalized(entity_->property(property), std::move(value));
  registrar_.withMutation(property, [&] { values_[property] = std::move(value); });
  if (context_) context_->objectChanged(*this, property);
}

void PersistentModel::storeValue(std::size_t property, Value value) {
  if (entity_->property(property).kind == Property::Kind::toOne) {
    std::erase_if(pendingTargets_, [property](const auto& entry) { return entry.first == property; });
  }
  values_[property] = normalized(entity_->property(property), std::move(value));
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
  if (auto key = std::get_if<std::int64_t>(&values_[property])) {
    if (context_) return context_->resolve(*context_->container().schema().entity(p.destination), *key);
    if (target && target->primaryKey_ == *key && !target->deleted_) return target;
    return nullptr;
  }
  return target && !target->deleted_ ? target : nullptr;
}

void PersistentModel::setRelatedObject(std::size_t property, std::shared_ptr<PersistentModel> target) {
  assert(entity_->property(property).kind == Property::Kind::toOne);
  assert(!target || target->entity().name() == entity_->property(property).destination);
  registrar_.withMutation(property, [&] { initializeRelatedObject(property, target); });
  if (!context_) return;
  if (target && !target->context_) {
    context_->insert(target);
    values_[property] = *target->primaryKey_;
  }
  context_->objectChanged(*this, property);
}

void PersistentModel::initializeValue(std::size_t property, Value value) {
  values_[property] = normalized(entity_->property(property), std::move(value));
}

void PersistentModel::initializeRelatedObject(std::size_t property, std::shared_ptr<PersistentModel> target) {
  std::erase_if(pendingTargets_, [property](const auto& entry) { return entry.first == property; });
  if (!target) {
    values_[property] = std::monostate{};
    return;
  }
  values_[property] = target->primaryKey_ ? Value(*target->primaryKey_) : Value();
  pendingTargets_.emplace_back(property, std::move(target));
}

}  // namespace korvello::store
