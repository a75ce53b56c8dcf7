// Internal to the record models: typed reads of stored values. A value of the
// wrong kind (only a damaged store holds one) reads as the type's empty value.
#pragma once

#include <optional>

#include "platform/store/value.h"

namespace korvello::detail {

template <class T>
T get(const store::Value& value) {
  if (auto v = std::get_if<T>(&value)) return *v;
  return T{};
}

template <class T>
std::optional<T> getOptional(const store::Value& value) {
  if (auto v = std::get_if<T>(&value)) return *v;
  return std::nullopt;
}

template <class T>
store::Value optionalValue(const std::optional<T>& value) {
  return value ? store::Value(*value) : store::Value();
}

}  // namespace korvello::detail
