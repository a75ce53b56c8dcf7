/*
 * Reads typed values out of JSON objects and prepares floats for writing. The require functions
 * insist that a member is present, while the optional ones go through optionalMember and give
 * nothing for a missing or null member. Both then share the same converters, so a value of the
 * wrong type throws a JsonError naming the key, even where the member is optional.
 */
#include "libs/lomarind/models/json_values.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace lomarind::json_values {
namespace {

// Marked noreturn so that callers can use it as a guard and carry on with the checked type.
[[noreturn]] void wrongType(std::string_view key, std::string_view expected) {
  throw korvello::JsonError(korvello::JsonError::Kind::wrongType,
                            fmt::format("JSON member \"{}\" is not {}", key, expected));
}

// Integers are accepted too. The value is read as a double and then narrowed to float.
float toFloat(const Json& value, std::string_view key) {
  if (!value.is_number()) wrongType(key, "a number");
  return static_cast<float>(value.get<double>());
}

std::int64_t toInt64(const Json& value, std::string_view key) {
  // Must come before the signed case, because is_number_integer is true for unsigned values as
  // well. 9223372036854775808 is one above the signed maximum and would turn negative if it were
  // converted unchecked.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) wrongType(key, "a 64-bit integer");
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  // A number stored as floating point is refused, 1.0 included.
  if (!value.is_number_integer()) wrongType(key, "an integer");
  return value.get<std::int64_t>();
}

}  // namespace

// Widening 0.1f directly would print as 0.10000000149011612. Going through the text "0.1" gives
// the double that prints as 0.1. NaN and infinities throw first.
double floatNumber(float value) {
  if (!std::isfinite(value)) {
    throw korvello::JsonEncodingError(fmt::format("The number {} has no JSON form", value));
  }
  // fmt writes a float's shortest round-trip text; as a double that text is
  // what the JSON writer prints again.
  return std::strtod(fmt::format("{}", value).c_str(), nullptr);
}

OrderedJson floatNumbers(const std::vector<float>& values) {
  OrderedJson array = OrderedJson::array();
  for (float v : values) array.push_back(floatNumber(v));
  return array;
}

float requireFloat(const Json& object, std::string_view key) { return toFloat(korvello::requireMember(object, key), key); }

std::optional<float> optionalFloat(const Json& object, std::string_view key) {
  const Json* value = optionalMember(object, key);
  if (value == nullptr) return std::nullopt;
  return toFloat(*value, key);
}

double requireNumber(const Json& object, std::string_view key) {
  const Json& value = korvello::requireMember(object, key);
  if (!value.is_number()) wrongType(key, "a number");
  return value.get<double>();
}

// One bad element fails the whole array, and the error names the array's key, not the position.
std::vector<std::int64_t> int64Array(const Json& value, std::string_view key) {
  if (!value.is_array()) wrongType(key, "an array");
  std::vector<std::int64_t> result;
  result.reserve(value.size());
  for (const auto& element : value) result.push_back(toInt64(element, key));
  return result;
}

std::vector<float> floatArray(const Json& value, std::string_view key) {
  if (!value.is_array()) wrongType(key, "an array");
  std::vector<float> result;
  result.reserve(value.size());
  for (const auto& element : value) result.push_back(toFloat(element, key));
  return result;
}

std::vector<std::int64_t> requireInt64Array(const Json& object, std::string_view key) {
  return int64Array(korvello::requireMember(object, key), key);
}

std::optional<std::vector<std::int64_t>> optionalInt64Array(const Json& object, std::string_view key) {
  const Json* value = optionalMember(object, key);
  if (value == nullptr) return std::nullopt;
  return int64Array(*value, key);
}

std::vector<float> requireFloatArray(const Json& object, std::string_view key) {
  return floatArray(korvello::requireMember(object, key), key);
}

const Json& requireArray(const Json& object, std::string_view key) {
  const Json& value = korvello::requireMember(object, key);
  if (!value.is_array()) wrongType(key, "an array");
  return value;
}

const Json& requireObject(const Json& object, std::string_view key) {
  const Json& value = korvello::requireMember(object, key);
  if (!value.is_object()) wrongType(key, "an object");
  return value;
}

// Returns a pointer into `object`, valid only while that object lives unchanged. A value that is
// not an object throws instead of counting as absent.
const Json* optionalMember(const Json& object, std::string_view key) {
  if (!object.is_object()) wrongType("(document)", "an object");
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace lomarind::json_values
