/*
 * Writes and reads the one-key object form of a union; both directions deal only with the case
 * name and its payload, leaving the payload's members to the caller.
 */
#include "core/tagged_union_json.h"

namespace korvello {

OrderedJson taggedUnionJson(std::string_view caseName, OrderedJson payload) {
  OrderedJson json = OrderedJson::object();
  json[std::string(caseName)] = std::move(payload);
  return json;
}

std::pair<std::string, const Json&> taggedUnionCase(const Json& json, std::initializer_list<std::string_view> caseNames) {
  if (!json.is_object()) throw JsonError(JsonError::Kind::wrongType, "JSON value is not an object");
  // Only case names count: keys of no case are ignored, as a keyed decoder sees them.
  const std::string* found = nullptr;
  int count = 0;
  for (std::string_view name : caseNames) {
    auto it = json.find(name);
    if (it != json.end()) {
      ++count;
      found = &it.key();
    }
  }
  // No match and several matches both fall through to the same error.
  if (count == 1) {
    const Json& value = json.at(*found);
    if (!value.is_object()) {
      throw JsonError(JsonError::Kind::wrongType, "JSON member \"" + *found + "\" is not an object");
    }
    // The name is copied, but the payload is a reference into `json`, which must outlive the
    // result.
    return {*found, value};
  }
  throw JsonError(JsonError::Kind::wrongType, std::string(kInvalidNumberOfKeysMessage));
}

}  // namespace korvello
