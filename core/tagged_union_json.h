// The JSON form of a tagged union: an object with exactly one key, the case
// name, whose value is an object holding the case's values (an empty object
// for a case without values). Used by every persisted union of the system.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"

namespace korvello {

// The exact text that a union with a wrong number of keys fails with.
inline constexpr std::string_view kInvalidNumberOfKeysMessage = "Invalid number of keys found, expected one.";

OrderedJson taggedUnionJson(std::string_view caseName, OrderedJson payload = OrderedJson::object());

// Returns the case name and its payload object. The outer value must be an
// object holding exactly one of `caseNames` as a key (other keys are ignored);
// otherwise JsonError (wrongType) with kInvalidNumberOfKeysMessage. A payload that is not an
// object fails with wrongType.
std::pair<std::string, const Json&> taggedUnionCase(const Json& json, std::initializer_list<std::string_view> caseNames);

}  // namespace korvello
