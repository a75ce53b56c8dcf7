// Reading and writing the members of the library's JSON forms: 32-bit floats
// written as their shortest decimal (2.4, not 2.4000000953674316), integer
// and float arrays, and required or optional members with the reader's
// error (korvello::JsonError naming the key). Internal to the JSON units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace lomarind::json_values {

using korvello::Json;
using korvello::OrderedJson;

// The double whose shortest text is the float's shortest text, so the float
// reads back exactly. A non-finite float throws korvello::JsonEncodingError.
double floatNumber(float value);
OrderedJson floatNumbers(const std::vector<float>& values);

float requireFloat(const Json& object, std::string_view key);
std::optional<float> optionalFloat(const Json& object, std::string_view key);
double requireNumber(const Json& object, std::string_view key);
std::vector<std::int64_t> int64Array(const Json& value, std::string_view key);
std::vector<float> floatArray(const Json& value, std::string_view key);
std::vector<std::int64_t> requireInt64Array(const Json& object, std::string_view key);
std::optional<std::vector<std::int64_t>> optionalInt64Array(const Json& object, std::string_view key);
std::vector<float> requireFloatArray(const Json& object, std::string_view key);
// A member that must be an array or an object.
const Json& requireArray(const Json& object, std::string_view key);
const Json& requireObject(const Json& object, std::string_view key);
// Absent or null gives nullptr.
const Json* optionalMember(const Json& object, std::string_view key);

}  // namespace lomarind::json_values
