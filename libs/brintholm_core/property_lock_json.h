// The JSON form of a `PropertyLock`: exactly its value's, with no wrapping
// object. Include only where a wrapper is encoded or decoded: it pulls in
// nlohmann-json.
#pragma once

#include <nlohmann/json.hpp>

#include "libs/brintholm_core/property_lock.h"

namespace nlohmann {

template <class Value>
struct adl_serializer<brintholm::PropertyLock<Value>> {
  // Decodes the value itself; a decoding error propagates and no wrapper is made.
  static brintholm::PropertyLock<Value> from_json(const json& j) {
    return brintholm::PropertyLock<Value>(j.template get<Value>());
  }
  // Encodes under the lock; an encoding error leaves after the lock is released.
  static void to_json(json& j, const brintholm::PropertyLock<Value>& wrapper) {
    wrapper.withValueLocked([&](const Value& value) { j = value; });
  }
};

}  // namespace nlohmann
